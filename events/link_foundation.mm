// The meeting-link search on Foundation: NSRegularExpression, which is ICU's
// engine on Apple, and NSString's composed character sequences for the
// character boundaries. Manual reference counting, no ARC-only constructs:
// the same file is built with gcc against GNUstep's Foundation on Linux,
// where it runs the link tests.

#import <Foundation/Foundation.h>

#include "events/link_engine.h"

#if defined(__has_feature)
#if __has_feature(objc_arc)
#error "link_foundation.mm releases what it creates itself: build it with -fno-objc-arc"
#endif
#endif

namespace calpeek {

class LinkRegex {
 public:
  explicit LinkRegex(NSRegularExpression* r) : regex(r) {}
  ~LinkRegex() { [regex release]; }
  LinkRegex(const LinkRegex&) = delete;
  LinkRegex& operator=(const LinkRegex&) = delete;
  NSRegularExpression* const regex;
};

namespace linkengine {
namespace {

const unichar* units(std::u16string_view text) { return reinterpret_cast<const unichar*>(text.data()); }

bool isCharacterBoundary(NSString* string, NSUInteger index) {
  if (index == 0 || index >= [string length]) return true;
  return [string rangeOfComposedCharacterSequenceAtIndex:index].location == index;
}

}  // namespace

LinkRegex* compile(std::u16string_view source, std::string& why) {
  static_assert(NSRegularExpressionCaseInsensitive == 1, "the pattern is compiled with option value 1");
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSString* pattern = [[NSString alloc] initWithCharacters:units(source) length:source.size()];
  NSError* error = nil;
  NSRegularExpression* regex = [[NSRegularExpression alloc] initWithPattern:pattern
                                                                    options:NSRegularExpressionCaseInsensitive
                                                                      error:&error];
  [pattern release];
  if (regex == nil) {
    const char* description = error != nil ? [[error localizedDescription] UTF8String] : nullptr;
    why = description != nullptr ? description : "no description";
  }
  [pool drain];
  return regex != nil ? new LinkRegex(regex) : nullptr;
}

void release(LinkRegex* pattern) noexcept { delete pattern; }

std::optional<Match> firstMatch(const LinkRegex& pattern, std::u16string_view text) {
  std::optional<Match> found;
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  // Borrows the caller's units: nothing is copied, nothing freed here.
  NSString* string = [[NSString alloc] initWithCharactersNoCopy:const_cast<unichar*>(units(text))
                                                         length:text.size()
                                                   freeWhenDone:NO];
  @try {
    NSTextCheckingResult* match = [pattern.regex firstMatchInString:string
                                                            options:static_cast<NSMatchingOptions>(0)
                                                              range:NSMakeRange(0, [string length])];
    if (match != nil) {
      const NSRange range = [match range];
      if (range.location != NSNotFound && isCharacterBoundary(string, range.location) &&
          isCharacterBoundary(string, NSMaxRange(range)))
        found = Match{range.location, NSMaxRange(range)};
    }
  } @catch (id) {
    found.reset();  // no link rather than no reply
  }
  [string release];
  [pool drain];
  return found;
}

}  // namespace linkengine
}  // namespace calpeek
