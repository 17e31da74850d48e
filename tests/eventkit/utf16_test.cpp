// The EventKit adapter's UTF-16 conversion, run on Linux by check.sh.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "calendar/eventkit/utf16.h"

namespace {

int failures = 0;

void expect(const std::vector<std::uint16_t>& units, const std::string& want, const char* what) {
  const std::string got = calpeek::utf8FromUtf16(units);
  if (got == want) return;
  ++failures;
  std::fprintf(stderr, "utf16_test: %s: got", what);
  for (unsigned char c : got) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, ", want");
  for (unsigned char c : want) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n");
}

}  // namespace

int main() {
  expect({}, "", "empty");
  expect({u'M', u'e', u'e', u't'}, "Meet", "ascii");
  expect({0x0000, u'a'}, std::string("\0a", 2), "embedded NUL kept");
  expect({0x00E9}, "\xC3\xA9", "two bytes");
  expect({0x07FF, 0x0800}, "\xDF\xBF\xE0\xA0\x80", "two and three byte edges");
  expect({0x65E5, 0xFFFF}, "\xE6\x97\xA5\xEF\xBF\xBF", "three bytes");
  expect({0xD83D, 0xDCC5}, "\xF0\x9F\x93\x85", "surrogate pair");
  expect({0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", "last code point");
  expect({u'a', 0xD83D, u'b'}, "a\xEF\xBF\xBD" "b", "lone high surrogate");
  expect({u'a', 0xDCC5, u'b'}, "a\xEF\xBF\xBD" "b", "lone low surrogate");
  expect({0xD83D}, "\xEF\xBF\xBD", "high surrogate at the end");
  expect({0xDCC5, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD", "reversed pair");
  expect({0xD83D, 0xD83D, 0xDCC5}, "\xEF\xBF\xBD\xF0\x9F\x93\x85", "high before a pair");
  return failures == 0 ? 0 : 1;
}
