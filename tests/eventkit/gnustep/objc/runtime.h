// GCC's runtime header defines object_getClass inline by reaching into the
// object through 'id', which ARC forbids. Rename that one definition, let its
// body see a plain struct pointer, and declare object_getClass as ARC sees it;
// everything else comes from GCC's header unchanged.
#pragma once

#include <objc/objc.h>

#define object_getClass(unused) calpeekGccObjectGetClass(struct objc_object* object)
#pragma push_macro("nil")
#undef nil
#define nil 0
#include_next <objc/runtime.h>
#pragma pop_macro("nil")
#undef object_getClass

#ifdef __cplusplus
extern "C" {
#endif
Class object_getClass(id object);
#ifdef __cplusplus
}
#endif
