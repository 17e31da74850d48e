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

const std::string kReplacement(kReplacementCharacter);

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

}  // namespace
}  // namespace calpeek
