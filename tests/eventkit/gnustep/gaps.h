// What the adapter uses from Foundation but GNUstep base 1.28 (Debian 12)
// does not declare. Guarded by version so that a GNUstep which has them is
// never contradicted; one which still lacks them fails the check loudly.
#pragma once

#import <Foundation/Foundation.h>

#if defined(GNUSTEP_BASE_MAJOR_VERSION) && GNUSTEP_BASE_MAJOR_VERSION == 1 && \
    GNUSTEP_BASE_MINOR_VERSION <= 28
typedef struct {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
} NSOperatingSystemVersion;

@interface NSProcessInfo (CalpeekCheckGaps)
// macOS 10.10, as Apple's NSProcessInfo.h has it.
- (BOOL)isOperatingSystemAtLeastVersion:(NSOperatingSystemVersion)version
    __attribute__((availability(macos, introduced = 10.10)));
@end
#endif
