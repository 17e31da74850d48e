/*
 * Tests validUtf8, which must replace invalid UTF-8 with the replacement character and keep valid
 * text byte for byte, NUL included, and utf8FromUtf16, which must encode every code point and
 * replace each unpaired surrogate. The expected number of replacements shows where one fault ends:
 * a well-begun sequence cut short counts once, while bytes that cannot stand at their position
 * count once each.
 */
#include "calendar/utf8.h"

#include <gtest/gtest.h>

namespace calpeek {
namespace {

struct Utf8Case {
  const char* name;
  std::string input;
  std::string expected;
};

class ValidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ValidUtf8, ReplacesEachFaultWithOneReplacementCharacter) {
  EXPECT_EQ(validUtf8(GetParam().input), GetParam().expected);
}

// Built once so the expectations can concatenate it with other strings.
const std::string kReplacement(kReplacementCharacter);

// C0 never begins a valid sequence, ED A0 starts a surrogate and F4 90 goes beyond U+10FFFF, so
// each of their bytes is replaced alone, while E2 82 before z is a valid start cut short and
// counts once.
INSTANTIATE_TEST_SUITE_P(Utf8, ValidUtf8,
    ::testing::Values(
        Utf8Case{"AsciiUnchanged", "Stand-up 9:30", "Stand-up 9:30"},
        Utf8Case{"MultibyteUnchanged", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x85", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x85"},
        Utf8Case{"Latin1ByteReplaced", "Caf\xE9!", "Caf" + kReplacement + "!"},
        Utf8Case{"TruncatedSequenceIsOneFault", "a\xE2\x82z", "a" + kReplacement + "z"},
        Utf8Case{"TruncatedAtEnd", "a\xF0\x9F", "a" + kReplacement},
        Utf8Case{"OverlongEncodingReplaced", "\xC0\xAF", kReplacement + kReplacement},
        Utf8Case{"SurrogateReplaced", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        Utf8Case{"BeyondUnicodeReplaced", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        Utf8Case{"LoneContinuationReplaced", "\x80x", kReplacement + "x"},
        Utf8Case{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return info.param.name; });

struct Utf16Case {
  const char* name;
  std::u16string units;
  std::string utf8;
};

// Lets gtest print just the case name, since the UTF-16 units do not print readably.
void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }

class Utf8FromUtf16 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf8FromUtf16, KeepsEveryCharacterAndReplacesLoneSurrogates) {
  EXPECT_EQ(utf8FromUtf16(GetParam().units), GetParam().utf8);
}

// A pair gives 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00), so D83D DCC5 is U+1F4C5 and
// DBFF DFFF is U+10FFFF, the largest code point. A high surrogate followed by another high is
// replaced alone and the second still pairs with the low that follows; a low before a high is two
// faults.
INSTANTIATE_TEST_SUITE_P(Utf16, Utf8FromUtf16, ::testing::Values(
        Utf16Case{"empty", std::u16string{}, ""},
        Utf16Case{"ascii", std::u16string{u'M', u'e', u'e', u't'}, "Meet"},
        Utf16Case{"embedded NUL kept", std::u16string{0x0000, u'a'}, std::string("\0a", 2)},
        Utf16Case{"two bytes", std::u16string{0x00E9}, "\xC3\xA9"},
        Utf16Case{"two and three byte edges", std::u16string{0x07FF, 0x0800}, "\xDF\xBF\xE0\xA0\x80"},
        Utf16Case{"three bytes", std::u16string{0x65E5, 0xFFFF}, "\xE6\x97\xA5\xEF\xBF\xBF"},
        Utf16Case{"surrogate pair", std::u16string{0xD83D, 0xDCC5}, "\xF0\x9F\x93\x85"},
        Utf16Case{"last code point", std::u16string{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        Utf16Case{"lone high surrogate", std::u16string{u'a', 0xD83D, u'b'}, "a\xEF\xBF\xBD" "b"},
        Utf16Case{"lone low surrogate", std::u16string{u'a', 0xDCC5, u'b'}, "a\xEF\xBF\xBD" "b"},
        Utf16Case{"high surrogate at the end", std::u16string{0xD83D}, "\xEF\xBF\xBD"},
        Utf16Case{"reversed pair", std::u16string{0xDCC5, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        Utf16Case{"high before a pair", std::u16string{0xD83D, 0xD83D, 0xDCC5}, "\xEF\xBF\xBD\xF0\x9F\x93\x85"}));

}  // namespace
}  // namespace calpeek
