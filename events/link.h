#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "calendar/store.h"

namespace calpeek {

// The meeting-link pattern's source text.
extern const char16_t* const kLinkPatternSource;

// The pattern as the regular-expression engine the build picked compiled it:
// Foundation's NSRegularExpression on Apple, where it is the platform's own
// copy of ICU, and ICU elsewhere.
class LinkRegex;
struct LinkRegexDelete {
  void operator()(LinkRegex* regex) const noexcept;
};

// The meeting-link pattern, compiled once per process when a search first
// needs it: most runs (status, request, a listing with nothing to show) never
// do, and compiling (the case closure of its classes) costs more than all
// the rest of such a run.
class LinkPattern {
 public:
  explicit LinkPattern(const char16_t* source = kLinkPatternSource) : source_(source) {}

  // A failure to compile is a fatal internal error that ends the process
  // with a diagnostic naming the source location.
  const LinkRegex& compiled() const;

 private:
  const char16_t* source_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<LinkRegex, LinkRegexDelete> regex_;
};

// A pattern compiled right away, for the tests and benchmarks.
std::unique_ptr<LinkPattern> compileLinkPattern(const char16_t* source = kLinkPatternSource);

// The first meeting link in the event's URL, location and notes, or none.
std::optional<std::string> meetingLink(const Event& event, const LinkPattern& linkPattern);

// The same search on already joined fields.
std::optional<std::string> meetingLinkIn(const std::optional<std::string>& url,
                                         const std::optional<std::string>& location,
                                         const std::optional<std::string>& notes,
                                         const LinkPattern& linkPattern);

}  // namespace calpeek
