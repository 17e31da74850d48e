#pragma once

#include <memory>
#include <optional>
#include <string>

#include "calendar/store.h"

namespace calpeek {

// The compiled meeting-link pattern. What it holds belongs to the regular
// expression engine the build picked: Foundation's NSRegularExpression on
// Apple, where it is the platform's own copy of ICU, and ICU elsewhere.
class LinkPattern;
struct LinkPatternDelete {
  void operator()(LinkPattern* pattern) const noexcept;
};
using CompiledLinkPattern = std::unique_ptr<LinkPattern, LinkPatternDelete>;

// The meeting-link pattern's source text.
extern const char16_t* const kLinkPatternSource;

// Compiles the pattern; a failure is a fatal internal error that ends the
// process with a diagnostic naming the source location.
CompiledLinkPattern compileLinkPattern(const char16_t* source = kLinkPatternSource);

// The first meeting link in the event's URL, location and notes, or none.
std::optional<std::string> meetingLink(const Event& event, const LinkPattern& linkPattern);

// The same search on already joined fields.
std::optional<std::string> meetingLinkIn(const std::optional<std::string>& url,
                                         const std::optional<std::string>& location,
                                         const std::optional<std::string>& notes,
                                         const LinkPattern& linkPattern);

}  // namespace calpeek
