/*
 * Checks parseHours, which turns the events argument into hours or rejects it so that the caller
 * keeps 24. The parameterised cases pin what is accepted: signs, fractions, exponents, hexadecimal
 * and hex floats, infinities, and overflow to infinity or underflow to zero. They also pin what is
 * rejected: any leading or trailing whitespace, unit suffixes, decimal commas, empty text and
 * embedded NUL bytes. Separate tests cover NaN spellings and show that the process locale has no
 * effect.
 */
#include "main/hours.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace calpeek {
namespace {

struct HoursCase {
  const char* name;
  std::string text;
  std::optional<double> expected;  // none: rejected, so the caller keeps 24
};

class ParseHoursTest : public ::testing::TestWithParam<HoursCase> {};

// Named cases read better in test listings than raw bytes.
void PrintTo(const HoursCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ParseHoursTest, AcceptsExactlyWholeNumbers) {
  const auto& c = GetParam();
  const auto parsed = parseHours(c.text);
  // Presence is compared first, so the dereference below runs only when both sides hold a value.
  ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
  if (c.expected) {
    // An exact comparison is enough here: each expected value, such as 0.5 from "0x1p-1", is
    // exactly representable.
    EXPECT_EQ(*parsed, *c.expected);
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHoursTest,
    ::testing::Values(
        HoursCase{"Whole", "8", 8.0}, HoursCase{"Fraction", "1.5", 1.5},
        HoursCase{"Hexadecimal", "0x10", 16.0}, HoursCase{"Exponent", "1e1", 10.0},
        HoursCase{"HexFloat", "0x1p-1", 0.5}, HoursCase{"Negative", "-2", -2.0},
        HoursCase{"Zero", "0", 0.0}, HoursCase{"PlusSign", "+3", 3.0},
        HoursCase{"Infinity", "inf", kInf}, HoursCase{"InfinityWord", "INFINITY", kInf},
        HoursCase{"NegativeInfinity", "-Inf", -kInf}, HoursCase{"Overflow", "1e999", kInf},
        HoursCase{"Underflow", "1e-999", 0.0},
        HoursCase{"UnitSuffix", "8h", std::nullopt},
        HoursCase{"DecimalComma", "1,5", std::nullopt},
        HoursCase{"LeadingSpace", " 8", std::nullopt},
        HoursCase{"LeadingTab", "\t8", std::nullopt},
        HoursCase{"LeadingVerticalTab", "\v8", std::nullopt},
        HoursCase{"TrailingSpace", "8 ", std::nullopt},
        HoursCase{"TrailingLineFeed", "8\n", std::nullopt},
        HoursCase{"Empty", "", std::nullopt}, HoursCase{"BareHexPrefix", "0x", std::nullopt},
        HoursCase{"Word", "tomorrow", std::nullopt},
        HoursCase{"EmbeddedNul", std::string("8\0" "5", 3), std::nullopt}),
    [](const auto& info) { return info.param.name; });

// NaN needs its own test because it never equals an expected value. Forms with a payload in
// parentheses are accepted too.
TEST(ParseHours, NotANumberIsHandedOn) {
  for (const char* text : {"nan", "NaN", "-nan", "nan(123)", "NAN(abc_1)"}) {
    const auto parsed = parseHours(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_TRUE(std::isnan(*parsed)) << text;
  }
}

TEST(ParseHours, IgnoresTheEnvironmentsLocale) {
  // A locale with a decimal comma must not change how the text is read.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    // A locale that is not installed is skipped rather than failed.
    if (!std::setlocale(LC_ALL, name)) continue;
    EXPECT_EQ(parseHours("1.5"), 1.5) << name;
    EXPECT_EQ(parseHours("1,5"), std::nullopt) << name;
  }
  // Resets the global locale so that later tests in the same process are not affected.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace calpeek
