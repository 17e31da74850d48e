/*
 * Checks ruleCost's verdict on recurrence rules against libical's own iterator. For a rule that
 * holds, the predicted distance to the first instance, in months for monthly rules and in years
 * otherwise, must equal where libical's first instance falls. For rules judged never or refused,
 * libical must give no instance at all. Rules judged unsafe are never handed to libical.
 */
#include "calendar/ical/rule_cost.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <string>

namespace calpeek::ical {
namespace {

// holds: an instance exists; never: none exists; refused: ruleCost declines the rule and libical
// gives none; unsafe: libical is not run.
enum class Verdict { holds, never, refused, unsafe };

struct RuleCostCase {
  const char* name;
  const char* dtstart;
  const char* rule;
  Verdict verdict;
  // Counted in months when the rule is MONTHLY and in years otherwise, as the test computes.
  std::uint64_t firstHolding = 0;  // months or years from DTSTART's, when it holds
};

void PrintTo(const RuleCostCase& c, std::ostream* os) { *os << c.name; }

class IcalRuleCost : public ::testing::TestWithParam<RuleCostCase> {};

// The period the first instance libical gives lies in: libical's own search
// is what the cost must foresee.
TEST_P(IcalRuleCost, ForeseesWhereLibicalFindsTheFirstInstance) {
  const RuleCostCase& c = GetParam();
  const icalrecurrencetype rule = icalrecurrencetype_from_string(c.rule);
  const icaltimetype start = icaltime_from_string(c.dtstart);
  const RuleCost cost = ruleCost(rule, start);
  EXPECT_EQ(cost.never, c.verdict == Verdict::never);
  EXPECT_EQ(cost.refused, c.verdict == Verdict::refused);
  EXPECT_EQ(cost.unsafe, c.verdict == Verdict::unsafe);
  // The three flags are still checked above before the return.
  if (c.verdict == Verdict::unsafe) return;  // libical is not to be asked
  icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
  // A null iterator is treated the same as one that yields nothing: both give the null time.
  const icaltimetype first = it ? icalrecur_iterator_next(it) : icaltime_null_time();
  if (it) icalrecur_iterator_free(it);
  // Both never and refused expect libical to find nothing.
  if (c.verdict != Verdict::holds) {
    EXPECT_TRUE(icaltime_is_null_time(first)) << icaltime_as_ical_string(first);
    return;
  }
  ASSERT_FALSE(icaltime_is_null_time(first));
  EXPECT_EQ(cost.firstHolding, c.firstHolding);
  // Example: FridayTheThirteenth starts 2025-01 and libical's first instance is in 2025-06, so
  // apart is 0 × 12 + 6 − 1 = 5. DayThreeHundredSixtySix gives 2028 − 2025 = 3.
  const int apart = rule.freq == ICAL_MONTHLY_RECURRENCE ? (first.year - start.year) * 12 + first.month - start.month
                                                         : first.year - start.year;
  EXPECT_EQ(static_cast<std::uint64_t>(apart), c.firstHolding) << icaltime_as_ical_string(first);
}

// ThirtyFirstPassesShortMonths starts on 1 February, so its first 31st is in March, one month on.
INSTANTIATE_TEST_SUITE_P(
    IcalRuleCosts, IcalRuleCost,
    ::testing::Values(
        RuleCostCase{"LastWeekdayOfTheMonth", "20250101T090000", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
                     Verdict::holds, 0},
        RuleCostCase{"FridayTheThirteenth", "20250101T090000", "FREQ=MONTHLY;BYMONTHDAY=13;BYDAY=FR", Verdict::holds,
                     5},
        RuleCostCase{"ThirtyFirstPassesShortMonths", "20250201T090000", "FREQ=MONTHLY;BYMONTHDAY=31", Verdict::holds,
                     1},
        RuleCostCase{"LeapDayOnAMonday", "20250101T090000", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;BYDAY=MO",
                     Verdict::holds, 19},
        RuleCostCase{"DayThreeHundredSixtySix", "20250101T090000", "FREQ=YEARLY;BYYEARDAY=366", Verdict::holds, 3},
        RuleCostCase{"ThirtiethOfFebruary", "20250101T090000", "FREQ=MONTHLY;BYMONTH=2;BYMONTHDAY=30",
                     Verdict::never},
        RuleCostCase{"SixthMondayOfAMonth", "20250101T090000", "FREQ=MONTHLY;BYDAY=6MO", Verdict::never},
        RuleCostCase{"PositionPastTheMonthsDays", "20250101T090000", "FREQ=MONTHLY;BYMONTHDAY=5;BYSETPOS=2",
                     Verdict::never},
        RuleCostCase{"PositionsCountDaysNotTimes", "20250101T090000", "FREQ=MONTHLY;BYHOUR=9,10,11;BYSETPOS=3",
                     Verdict::never},
        RuleCostCase{"YearDayInAMonthlyRule", "20250101T090000", "FREQ=MONTHLY;BYYEARDAY=1", Verdict::refused},
        RuleCostCase{"WeekNumbersWithoutWeekdays", "20000524T201738", "FREQ=YEARLY;BYWEEKNO=-27,-26",
                     Verdict::unsafe},
        RuleCostCase{"WeekFiftyThree", "20250101T090000", "FREQ=YEARLY;BYWEEKNO=53;BYDAY=MO", Verdict::unsafe}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calpeek::ical
