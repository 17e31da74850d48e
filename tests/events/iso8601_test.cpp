/*
 * Checks isoDateText, which writes an Instant, counted in seconds from 1970-01-01 UTC and possibly
 * fractional, as UTC text to the second, or gives nothing when no calendar date fits. The named
 * table pins the edges: fractions are floored, years past 9999 take more digits, years before zero
 * take a minus sign, and non-finite or huge values give nothing. A sweep then checks the fixed
 * length of every four-digit-year result.
 */
#include "events/iso8601.h"

#include <gtest/gtest.h>

#include <limits>

namespace calpeek {
namespace {

// An expected of std::nullopt means the instant has no date text at all.
struct DateCase {
  const char* name;
  Instant instant;
  std::optional<std::string> expected;
};

class IsoDateTextTest : public ::testing::TestWithParam<DateCase> {};

// Named cases read better in test listings than raw bytes.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

TEST_P(IsoDateTextTest, WritesTheSecondInUtc) {
  EXPECT_EQ(isoDateText(GetParam().instant), GetParam().expected);
}

// Flooring goes toward minus infinity, not toward zero, so -0.5 lands in the last second of 1969.
// Year 0 is written as 0000 and the year before it as -0001, while 10000 simply gains a fifth
// digit.
INSTANTIATE_TEST_SUITE_P(
    Instants, IsoDateTextTest,
    ::testing::Values(
        DateCase{"Epoch", 0, "1970-01-01T00:00:00Z"},
        DateCase{"Example", 1'717'405'200, "2024-06-03T09:00:00Z"},
        // 13:45 at +02:00 on 1 May 2024.
        DateCase{"LocalZoneWrittenInUtc", 1'714'563'900, "2024-05-01T11:45:00Z"},
        DateCase{"HalfSecondFloors", 1'717'405'200.5, "2024-06-03T09:00:00Z"},
        DateCase{"JustBeforeTheNextSecond", 1'717'405'200.999, "2024-06-03T09:00:00Z"},
        DateCase{"BeforeEpochFloorsDown", -0.5, "1969-12-31T23:59:59Z"},
        DateCase{"LeapDay", 951'782'400, "2000-02-29T00:00:00Z"},
        DateCase{"LastSecondOf9999", 253'402'300'799, "9999-12-31T23:59:59Z"},
        DateCase{"FirstOfYearZero", -62'167'219'200, "0000-01-01T00:00:00Z"},
        DateCase{"YearPast9999TakesMoreDigits", 253'402'300'800, "10000-01-01T00:00:00Z"},
        DateCase{"YearBeforeZeroTakesASign", -62'167'219'201, "-0001-12-31T23:59:59Z"},
        DateCase{"FarBeyondAnyCalendar", 1e300, std::nullopt},
        DateCase{"Infinity", std::numeric_limits<double>::infinity(), std::nullopt},
        DateCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Steps of 7,777,777,777.25 seconds, about 246 years each, give about forty samples between year 5
// and just before year 10000. The quarter second also exercises the flooring. Each result stays a
// four-digit year, so its text is YYYY-MM-DDTHH:MM:SSZ: 20 characters.
TEST(IsoDateText, FourDigitYearsAlwaysGiveTwentyCharacters) {
  for (Instant t = -62'000'000'000; t < 253'000'000'000; t += 7'777'777'777.25)
    EXPECT_EQ(isoDateText(t)->size(), 20u) << t;
}

}  // namespace
}  // namespace calpeek
