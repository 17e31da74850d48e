/*
 * Serialises a reply map to compact JSON and writes it as one line. Objects and arrays recurse
 * through appendObject and appendValue, and texts go through appendJsonString. That function
 * copies plain ASCII runs whole, escapes the rest and checks UTF-8 with wellFormedLength. emit
 * then writes the text and a newline, retrying only interrupted writes.
 */
#include "main/emit.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>

namespace calpeek {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence at s[i], or 0 with `consumed` set to the
// length of the maximal ill-formed subpart to replace.
std::size_t wellFormedLength(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // Bytes 80..C1 and F5..FF reach the else branch: continuation bytes, overlong two-byte leads and
  // leads past U+10FFFF each count as one ill-formed byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // A text that ends in mid-sequence stops the scan like a bad byte; e.g. a trailing E2 82
    // leaves k = 2, so both bytes become one U+FFFD.
    if (i + k >= s.size()) break;
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  if (k > need) return need + 1;
  // consumed counts the lead and the continuation bytes accepted before the failing one; e.g. E0
  // 80 fails at k = 1 because 80 < A0, so only E0 is replaced, and 80 is then met as a lone byte
  // and gives a second U+FFFD.
  consumed = k;
  return 0;
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // closed, full or gone: nobody to tell
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void appendObject(std::string& out, const ReplyMap& map);

void appendValue(std::string& out, const ReplyValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    appendJsonString(out, *text);
    return;
  }
  const auto& array = std::get<ReplyArray>(value);
  out += '[';
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i) out += ',';
    appendObject(out, array[i]);
  }
  out += ']';
}

void appendObject(std::string& out, const ReplyMap& map) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map.entries) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, key);
    out += ':';
    appendValue(out, value);
  }
  out += '}';
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no attention in one go.
    std::size_t run = i;
    while (run < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '/') break;
      ++run;
    }
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;

    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t consumed = 0;
      if (const std::size_t n = wellFormedLength(text, i, consumed)) {
        out.append(text, i, n);
        i += n;
      } else {
        out += replacement;
        i += consumed;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hexDigits[c >> 4];
        out += hexDigits[c & 0xF];
    }
    ++i;
  }
  out += '"';
}

std::string serialize(const ReplyMap& reply) {
  std::string out;
  appendObject(out, reply);
  return out;
}

void emit(const ReplyMap& reply, int fd) {
  std::string text;
  try {
    text = serialize(reply);
  } catch (const std::exception&) {
    // A throw while building the text, such as a failed allocation, still leaves the reader one
    // well-formed line.
    text = "{}";
  }
  writeAll(fd, text.data(), text.size());
  writeAll(fd, "\n", 1);
}

}  // namespace calpeek
