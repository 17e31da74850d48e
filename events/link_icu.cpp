// The meeting-link search on ICU's regular expressions and character breaks.
#include <cstdint>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "events/link_engine.h"

namespace calpeek {

// Owns the compiled ICU pattern; compile creates it with new and release deletes it.
class LinkRegex {
 public:
  explicit LinkRegex(std::unique_ptr<icu::RegexPattern> r) : regex(std::move(r)) {}
  const std::unique_ptr<icu::RegexPattern> regex;
};

namespace linkengine {

LinkRegex* compile(std::u16string_view source, std::string& why) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> regex(icu::RegexPattern::compile(
      icu::UnicodeString(source.data(), static_cast<int32_t>(source.size())), UREGEX_CASE_INSENSITIVE,
      where, status));
  if (U_FAILURE(status) || !regex) {
    // The error's name and its offset in the pattern, for the fatal diagnostic.
    why = std::string(u_errorName(status)) + " at offset " + std::to_string(where.offset);
    return nullptr;
  }
  return new LinkRegex(std::move(regex));
}

void release(LinkRegex* pattern) noexcept { delete pattern; }

std::optional<Match> firstMatch(const LinkRegex& pattern, std::u16string_view text) {
  // ICU takes lengths as int32_t; a longer text gives no match.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  // Read-only alias: the text is not copied.
  const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.regex->matcher(input, status));
  // No match from offset 0, or any ICU error, gives none.
  if (U_FAILURE(status) || !matcher->find(0, status) || U_FAILURE(status)) return std::nullopt;
  const int32_t start = matcher->start(status);
  const int32_t end = matcher->end(status);
  if (U_FAILURE(status)) return std::nullopt;

  // Grapheme cluster breaks by the root locale's rules, the same whatever the user's locale.
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return std::nullopt;
  characters->setText(input);
  // A match ending inside a user-perceived character is refused, e.g. meet.google.com/abc followed
  // by U+0301, which joins the c: its end is no boundary.
  if (!characters->isBoundary(start) || !characters->isBoundary(end)) return std::nullopt;
  return Match{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

}  // namespace linkengine
}  // namespace calpeek
