// Declarations only, for the Linux check of the EventKit adapter: the few
// CoreGraphics names it uses, written from their documented signatures.
#pragma once

#include <stddef.h>

#if !defined(CGFLOAT_DEFINED)
typedef double CGFloat;
#define CGFLOAT_DEFINED 1
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CGColor* CGColorRef;

size_t CGColorGetNumberOfComponents(CGColorRef color);
const CGFloat* CGColorGetComponents(CGColorRef color);

#ifdef __cplusplus
}
#endif
