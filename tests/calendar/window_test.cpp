/*
 * Checks queryWindow against a table of start and end times in seconds. Spans of up to four years
 * are returned unchanged with cut false. Longer ones end at start plus four years with cut true.
 * Empty, reversed, NaN and non-finite-start spans give no window.
 */
#include "calendar/window.h"

#include <gtest/gtest.h>

#include <limits>

namespace calpeek {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kNow = 1.7e9;
// Four years of 365.25 days in seconds: 4 × 365.25 × 86400 = 126,230,400, the longest span
// ExactlyFourYears keeps uncut.
constexpr double kFourYears = 4 * 365.25 * 86400;

struct WindowCase {
  const char* name;
  double start;
  double end;
  // nullopt when the bounds give no window at all.
  std::optional<QueryWindow> expected;
};

class QueryWindowTest : public ::testing::TestWithParam<WindowCase> {};

// Lets googletest print a failing case by its name rather than by its bytes.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

TEST_P(QueryWindowTest, IsTheWindowBothStoresAskFor) {
  const auto got = queryWindow(GetParam().start, GetParam().end);
  const auto& expected = GetParam().expected;
  // ASSERT stops the test on a presence mismatch, so the fields below are never read through an
  // empty optional.
  ASSERT_EQ(got.has_value(), expected.has_value());
  if (!got) return;
  EXPECT_EQ(got->start, expected->start);
  EXPECT_EQ(got->end, expected->end);
  EXPECT_EQ(got->cut, expected->cut);
}

// In the last case, adding 126,230,400 to 1e300 leaves a double unchanged, so start plus four
// years is start and no window is expected.
INSTANTIATE_TEST_SUITE_P(
    Bounds, QueryWindowTest,
    ::testing::Values(
        WindowCase{"ADay", kNow - 3600, kNow + 86400, QueryWindow{kNow - 3600, kNow + 86400, false}},
        WindowCase{"Fractional", kNow, kNow + 0.5, QueryWindow{kNow, kNow + 0.5, false}},
        WindowCase{"ExactlyFourYears", kNow, kNow + kFourYears, QueryWindow{kNow, kNow + kFourYears, false}},
        WindowCase{"TenYearsCut", kNow, kNow + 10 * 365.25 * 86400, QueryWindow{kNow, kNow + kFourYears, true}},
        WindowCase{"HugeEndCut", kNow, 1e300, QueryWindow{kNow, kNow + kFourYears, true}},
        WindowCase{"EndlessCut", kNow, kInf, QueryWindow{kNow, kNow + kFourYears, true}},
        WindowCase{"BeforeNineteenSeventy", -1e9, -1e9 + 60, QueryWindow{-1e9, -1e9 + 60, false}},
        WindowCase{"Empty", kNow, kNow, std::nullopt},
        WindowCase{"Reversed", kNow, kNow - 3600, std::nullopt},
        WindowCase{"EndAtMinusInfinity", kNow, -kInf, std::nullopt},
        WindowCase{"EndNotANumber", kNow, kNaN, std::nullopt},
        WindowCase{"StartNotANumber", kNaN, kNow, std::nullopt},
        WindowCase{"StartAtMinusInfinity", -kInf, kNow, std::nullopt},
        WindowCase{"StartAtInfinity", kInf, kInf, std::nullopt},
        WindowCase{"TooFarOutForFourYearsToCount", 1e300, kInf, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace calpeek
