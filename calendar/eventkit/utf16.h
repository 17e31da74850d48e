// UTF-16 code units to UTF-8. A platform string may hold a lone surrogate,
// which has no UTF-8 form; it becomes U+FFFD so that the rest of the text,
// and the event it belongs to, still cross the boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace calpeek {

inline std::string utf8FromUtf16(std::span<const std::uint16_t> units) {
  auto isHigh = [](char32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto isLow = [](char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };

  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (isHigh(c) && i + 1 < units.size() && isLow(units[i + 1])) {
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

}  // namespace calpeek
