/*
 * Turns arbitrary bytes into well-formed UTF-8 and UTF-16 code units into UTF-8. utf8SequenceAt
 * judges the single sequence at one position from its lead byte and a narrowed range for the
 * second byte. appendValidUtf8 walks the text, copying ASCII runs in bulk and asking
 * utf8SequenceAt about every other position. It copies well-formed sequences and writes one U+FFFD
 * per ill-formed subpart; validUtf8 does the same into a fresh string. utf8FromUtf16 pairs
 * surrogates itself and encodes each code point directly.
 */
#include "calendar/utf8.h"

namespace calpeek {

// byte() does no bounds check, so `at` must lie inside the text.
Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true};
  std::size_t need;
  // Only the second byte has a narrower range; later continuation bytes are always 0x80..0xBF.
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {1, false};
  }
  // k counts the lead plus accepted continuation bytes. For "E0 80", 0x80 is below 0xA0, so this
  // returns {1, false}, and the 0x80 is judged on its own next: two U+FFFD. For "E2 82" at the end
  // of the text, it returns {2, false}: one U+FFFD for both bytes.
  std::size_t k = 1;
  for (; k <= need && at + k < text.size(); ++k) {
    const unsigned char b = byte(at + k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
  }
  return {k, k > need};
}

void appendValidUtf8(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;  // the longest run of ASCII, copied in one go
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    // Here i points at a non-ASCII byte inside the text, and the length is at least 1, so the loop
    // always advances.
    const Utf8Sequence s = utf8SequenceAt(text, i);
    if (s.wellFormed)
      out.append(text, i, s.length);
    else
      out.append(kReplacementCharacter);
    i += s.length;
  }
}

std::string utf8FromUtf16(std::u16string_view units) {
  auto isHigh = [](char32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto isLow = [](char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::string out;
  // Each unit yields at least one byte, so the size is a lower bound.
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (isHigh(c) && i + 1 < units.size() && isLow(units[i + 1])) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (isHigh(c) || isLow(c)) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendValidUtf8(out, text);
  return out;
}

}  // namespace calpeek
