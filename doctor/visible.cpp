/*
 * Escapes text for the terminal one UTF-8 sequence at a time: utf8SequenceAt gives each sequence's
 * length and whether it is well formed, decode turns a well-formed one into its code point, and
 * drivesTheTerminal decides whether that point is copied or written as an escape.
 */
#include "doctor/visible.h"

#include <cstdio>

#include "calendar/utf8.h"

namespace calpeek::doctor {

namespace {

// Precondition: a well-formed sequence. The lead keeps its low 7 − length bits, e.g. C3 A9 gives
// (0x03 << 6) | 0x29 = U+00E9.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[at]);
  char32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return c;
}

bool drivesTheTerminal(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
         c == 0x2028 || c == 0x2029 ||                       // line and paragraph separators
         c == 0x061C || c == 0x200E || c == 0x200F ||        // bidirectional marks
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);  // embeddings, overrides, isolates
}

void appendEscape(std::string& out, const char* format, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = utf8SequenceAt(text, i);
    if (!sequence.wellFormed) {
      // Each byte of an ill-formed sequence is escaped on its own.
      for (std::size_t k = 0; k < sequence.length; ++k)
        appendEscape(out, "\\x%02x", static_cast<unsigned char>(text[i + k]));
      i += sequence.length;
      continue;
    }
    const char32_t c = decode(text, i, sequence.length);
    if (!drivesTheTerminal(c)) {
      out.append(text, i, sequence.length);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c <= 0x7F) {
      appendEscape(out, "\\x%02x", static_cast<unsigned>(c));
    } else {
      appendEscape(out, "\\u%04x", static_cast<unsigned>(c));
    }
    i += sequence.length;
  }
  return out;
}

}  // namespace calpeek::doctor
