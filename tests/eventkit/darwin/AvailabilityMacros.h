// Darwin's <AvailabilityMacros.h>, which googletest includes on macOS;
// nothing the macOS build compiles uses its macros.
#pragma once
