/*
 * Checks hexColor, which turns a list of colour components into "#rrggbb" text or gives nothing. A
 * table of named cases shows the rules: only the first three components count, fewer than three
 * give nothing, values outside 0 to 1 are pinned, and a NaN or infinity gives nothing. A sweep
 * over all 256 byte values then checks that each one comes back exactly. A last test reads the
 * components from a calendar built by the test support.
 */
#include "events/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/support.h"

namespace calpeek {
namespace {

// An absent components list stands for a calendar that has none; an absent expected means hexColor
// must give std::nullopt.
struct ColorCase {
  const char* name;
  std::optional<std::vector<double>> components;
  std::optional<std::string> expected;
};

class HexColorTest : public ::testing::TestWithParam<ColorCase> {};

// Named cases read better in test listings than raw bytes.
void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

TEST_P(HexColorTest, GivesTheColourText) {
  EXPECT_EQ(hexColor(GetParam().components), GetParam().expected);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each component is scaled by 255 and truncated, not rounded: 0.5 gives 127.5, which becomes 127
// (7f), and 0.75 gives 191.25, which becomes 191 (bf). That is why Quarters reads #3f7fbf and not
// #408040.
INSTANTIATE_TEST_SUITE_P(
    Components, HexColorTest,
    ::testing::Values(
        ColorCase{"Red", std::vector{1.0, 0.0, 0.0, 1.0}, "#ff0000"},
        ColorCase{"HalfTruncates", std::vector{0.5, 0.5, 0.5, 1.0}, "#7f7f7f"},
        ColorCase{"Blueish", std::vector{0.2, 0.4, 0.6, 1.0}, "#336699"},
        ColorCase{"Quarters", std::vector{0.25, 0.5, 0.75, 1.0}, "#3f7fbf"},
        ColorCase{"AlphaIgnored", std::vector{0.0, 0.0, 0.0, 0.0}, "#000000"},
        ColorCase{"ExactlyThree", std::vector{0.0, 1.0, 0.0}, "#00ff00"},
        ColorCase{"ExtraComponentsIgnored", std::vector{0.0, 0.0, 1.0, 1.0, 0.3}, "#0000ff"},
        ColorCase{"GreyWithAlphaIsTooFew", std::vector{0.5, 1.0}, std::nullopt},
        ColorCase{"EmptyList", std::vector<double>{}, std::nullopt},
        ColorCase{"NoList", std::nullopt, std::nullopt},
        ColorCase{"AboveRangePinned", std::vector{1.2, 0.0, 0.0, 1.0}, "#ff0000"},
        ColorCase{"BelowRangePinned", std::vector{-0.5, 0.0, 1e300, 1.0}, "#0000ff"},
        ColorCase{"NotANumber", std::vector{kNaN, 0.0, 0.0, 1.0}, std::nullopt},
        ColorCase{"Infinite", std::vector{0.0, kInf, 0.0, 1.0}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// k / 255.0 scaled back by 255 must land on k itself despite the truncation. Green runs opposite
// to red and blue, so every byte value is checked in two channels at once.
TEST(HexColor, EveryByteSurvivesTheRoundTrip) {
  char expected[8];
  for (int k = 0; k <= 255; ++k) {
    std::snprintf(expected, sizeof expected, "#%02x%02x%02x", k, 255 - k, k);
    EXPECT_EQ(hexColor(std::vector{k / 255.0, (255 - k) / 255.0, k / 255.0, 1.0}), expected) << k;
  }
}

TEST(HexColor, ReadsTheCalendarsComponents) {
  EXPECT_EQ(hexColor(*testing::makeCalendar("Work", std::vector{1.0, 0.0, 0.0, 1.0})), "#ff0000");
  // A calendar made without a component list gives no colour text.
  EXPECT_EQ(hexColor(*testing::makeCalendar("Work")), std::nullopt);
}

}  // namespace
}  // namespace calpeek
