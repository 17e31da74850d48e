#include "events/link.h"

#include <cstdio>
#include <cstdlib>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace calpeek {

// Google Meet, Zoom, Teams for work (join link), Teams for consumer accounts,
// Teams for work (meeting link); tried in that order at each position.
const char16_t* const kLinkPatternSource =
    u"https://(?:"
    u"meet\\.google\\.com/[a-z0-9-]+"
    u"|[\\w.-]*zoom\\.us/(?:j|my|w)/[^\\s<>\"]+"
    u"|teams\\.microsoft\\.com/l/meetup-join/[^\\s<>\"]+"
    u"|teams\\.live\\.com/meet/[^\\s<>\"]+"
    u"|teams\\.microsoft\\.com/meet/[^\\s<>\"]+"
    u")";

std::unique_ptr<LinkPattern> compileLinkPattern(const char16_t* source) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<LinkPattern> pattern(icu::RegexPattern::compile(
      icu::UnicodeString(source), UREGEX_CASE_INSENSITIVE, where, status));
  if (U_FAILURE(status) || !pattern) {
    std::fprintf(stderr, "%s:%d: internal error: the meeting-link pattern does not compile (%s at offset %d)\n",
                 __FILE__, __LINE__, u_errorName(status), where.offset);
    std::abort();
  }
  return pattern;
}

std::optional<std::string> meetingLinkIn(const std::optional<std::string>& url,
                                         const std::optional<std::string>& location,
                                         const std::optional<std::string>& notes,
                                         const LinkPattern& linkPattern) {
  icu::UnicodeString text;
  bool first = true;
  for (const auto* field : {&url, &location, &notes}) {
    if (!*field) continue;
    if (!first) text.append(char16_t{u'\n'});
    first = false;
    text.append(icu::UnicodeString::fromUTF8(**field));
  }
  if (text.isEmpty()) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(linkPattern.matcher(text, status));
  if (U_FAILURE(status) || !matcher->find(0, status) || U_FAILURE(status)) return std::nullopt;
  const int32_t start = matcher->start(status);
  const int32_t end = matcher->end(status);
  if (U_FAILURE(status)) return std::nullopt;

  // A match that splits a user-perceived character (a letter and its accent)
  // is no link.
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return std::nullopt;
  characters->setText(text);
  if (!characters->isBoundary(start) || !characters->isBoundary(end)) return std::nullopt;

  std::string link;
  text.tempSubStringBetween(start, end).toUTF8String(link);
  return link;
}

std::optional<std::string> meetingLink(const Event& event, const LinkPattern& linkPattern) {
  const auto url = event.URL();
  const auto location = event.location();
  const auto notes = event.notes();
  return meetingLinkIn(url, location, notes, linkPattern);
}

}  // namespace calpeek
