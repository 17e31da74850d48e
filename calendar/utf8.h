// Texts cross the store boundary as UTF-8. Stores read bytes from the outside
// world, so this is the one repair that makes any bytes well-formed UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace calpeek {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Sequence {
  std::size_t length;  // bytes it takes; at least 1 inside the text
  bool wellFormed;     // false: a maximal ill-formed subpart, worth one U+FFFD
};

// The sequence that starts at text[at], at < text.size(). Ill-formed bytes are
// split as Unicode recommends: each maximal subpart of a sequence that could
// have been well-formed counts as one fault.
Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t at);

// UTF-16 code units to UTF-8. A platform string may hold a lone surrogate,
// which has no UTF-8 form; it becomes U+FFFD so that the rest of the text
// still crosses the boundary.
std::string utf8FromUtf16(std::u16string_view units);

// Appends `text` with each fault replaced by U+FFFD.
void appendValidUtf8(std::string& out, std::string_view text);
std::string validUtf8(std::string_view text);

}  // namespace calpeek
