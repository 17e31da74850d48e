// Darwin's <xlocale.h>, which declares the _l functions (strtod_l); glibc
// declares them in <stdlib.h> and <locale.h>.
#pragma once

#include <locale.h>
#include <stdlib.h>
