// Declarations only, for the Linux checks of the EventKit adapter: the
// CoreFoundation types that the CoreGraphics names it uses take, bridged to
// Foundation as Apple's CFBase.h, CFString.h and CFDictionary.h bridge them.
#pragma once

typedef const void* CFTypeRef;
typedef const struct __attribute__((objc_bridge(NSString))) __CFString* CFStringRef;
typedef const struct __attribute__((objc_bridge(NSDictionary))) __CFDictionary* CFDictionaryRef;
