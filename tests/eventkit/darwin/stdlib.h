// Darwin's <stdlib.h> as far as glibc's differs from it in what the macOS
// build calls: the temporary-file functions are declared in <unistd.h> on
// Darwin (mktemp(3)), so a file that calls them without it fails here as it
// would on a Mac.
#define mktemp calpeek_glibc_mktemp
#define mkstemp calpeek_glibc_mkstemp
#define mkstemps calpeek_glibc_mkstemps
#define mkostemp calpeek_glibc_mkostemp
#define mkostemps calpeek_glibc_mkostemps
#define mkdtemp calpeek_glibc_mkdtemp
#include_next <stdlib.h>
#undef mktemp
#undef mkstemp
#undef mkstemps
#undef mkostemp
#undef mkostemps
#undef mkdtemp
