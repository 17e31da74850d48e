// Darwin's <unistd.h>: glibc's and the temporary-file functions that Darwin
// declares here (see stdlib.h beside this file).
#pragma once

#include_next <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif
char* mktemp(char* path);
int mkstemp(char* path);
int mkstemps(char* path, int suffixlen);
int mkostemp(char* path, int oflags);
int mkostemps(char* path, int suffixlen, int oflags);
char* mkdtemp(char* path);
#ifdef __cplusplus
}
#endif
