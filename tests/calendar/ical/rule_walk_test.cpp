/*
 * Compares the libical-backed followRule with fast::followRule: both walk the same rule, series,
 * zone and wall-clock bounds, and report each instance through the same callback. They must give
 * identical start lists in the same order, and agree on whether a bound cut the walk short. A
 * table covers rule shapes the fast walker handles itself, shapes it leaves to libical (walkable
 * is false) and walks stopped by a bound. A random test of 1000 rules checks that they agree and
 * that most rules take the fast path.
 */
#include "calendar/ical/fast/rule_walk.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <random>
#include <string>
#include <vector>

#include "calendar/ical/civil.h"
#include "calendar/ical/fast/eligibility.h"
#include "calendar/ical/parse.h"
#include "calendar/ical/tzif.h"
#include "tests/calendar/ical/ical_test_support.h"

namespace calpeek::ical {
namespace {

using namespace calpeek::ical::testing;

// starts holds each instance as an iCalendar string in emitted order; cut is what the follower
// returned.
struct Walked {
  std::vector<std::string> starts;
  bool cut = false;
};

// Both walkers over the same rule, series and window, bounded as the
// expander bounds them; `keepEvery`: which instances the listing keeps.
std::pair<Walked, Walked> walkBoth(const std::string& ruleText, const icaltimetype& start, const Zone& zone,
                                   const Window& window, std::int64_t lookback, std::size_t keepEvery = 1) {
  prepareLibical();
  const icalrecurrencetype rule = icalrecurrencetype_from_string(ruleText.c_str());
  const Series s{start, zone, {}};
  const WallClock clock(window);
  // The bounds are wall seconds in the series' zone, padded by three hours on each side. low also
  // moves back by the lookback, so occurrences that started earlier but last into the window are
  // still walked; with a lookback of 3600, low lies four hours of wall time before the window's
  // start.
  const std::int64_t low = clock.wall(window.start - static_cast<double>(lookback), zone) - 3 * 3600;
  const std::int64_t high = clock.wall(window.end, zone) + 3 * 3600;
  auto walk = [&](RuleWalk follow) {
    Walked w;
    // Every instance is recorded, but only every keepEvery-th call returns true: with keepEvery 2
    // the returns run false, true, false, true. Per the comment above, that marks which instances
    // the listing keeps.
    const std::function<bool(const icaltimetype&)> emit = [&](const icaltimetype& t) {
      w.starts.push_back(icaltime_as_ical_string(t));
      return w.starts.size() % keepEvery == 0;
    };
    w.cut = follow(rule, s, low, high, clock, emit);
    return w;
  };
  // The fields of a braced list are built in order, so libical's walk runs first; each walk fills
  // a fresh Walked.
  return {walk(followRule), walk(fast::followRule)};
}

// The zone is cleared so the start is a plain wall time; the series carries its zone separately.
icaltimetype wallOf(const std::string& text) {
  icaltimetype t = icaltime_from_string(text.c_str());
  t.zone = nullptr;
  return t;
}

struct WalkCase {
  const char* name;
  const char* rule;
  const char* dtstart;  // a date or a local date-time
  // from and to are UTC instants bounding the window.
  const char* from;
  const char* to;
  bool walked = true;  // the fast walker follows it itself
  bool cut = false;    // a bound ends the walk
  std::int64_t lookback = 0;  // how far an occurrence reaches back: its length
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class IcalFastWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(IcalFastWalk, GivesLibicalsInstancesAndBounds) {
  const WalkCase& c = GetParam();
  // Every table case runs in the system's Europe/Berlin data; the assert stops the case if that
  // zone cannot be loaded.
  const Zone zone{Zone::Kind::system, nullptr, systemTzif("Europe/Berlin")};
  ASSERT_NE(zone.system, nullptr);
  const auto [byLibical, byFast] = walkBoth(c.rule, wallOf(c.dtstart), zone, {at(c.from), at(c.to)}, c.lookback);
  // The fast walker must match libical's starts and cut flag, and the cut must also be what the
  // case expects.
  EXPECT_EQ(byFast.starts, byLibical.starts);
  EXPECT_EQ(byFast.cut, byLibical.cut);
  EXPECT_EQ(byLibical.cut, c.cut);
  EXPECT_EQ(fast::walkable(icalrecurrencetype_from_string(c.rule)), c.walked);
}

// Uses 365 days and ignores leap days; it only sizes a lookback.
constexpr std::int64_t kYears = 365 * kDay;

// Cases with walked false still require matching results, since the fast path then defers to
// libical. The last three set cut: a daily COUNT of 70000 from 1880 and 15 monthly days from 1700
// run into the bound on steps, and a 60-year lookback on a daily rule runs into the bound on kept
// instances.
INSTANTIATE_TEST_SUITE_P(
    IcalRecurrence, IcalFastWalk,
    ::testing::Values(
        WalkCase{"Daily", "FREQ=DAILY", "20190307T101500", "2025-05-01T00:00:00Z", "2025-05-08T00:00:00Z"},
        WalkCase{"DailyEveryThirdDay", "FREQ=DAILY;INTERVAL=3", "20190307T101500", "2025-05-01T00:00:00Z",
                 "2025-06-01T00:00:00Z"},
        WalkCase{"DailyOnWeekdays", "FREQ=DAILY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR", "20190307T101500",
                 "2025-05-01T00:00:00Z", "2025-06-01T00:00:00Z"},
        WalkCase{"DailyCountedYearsBefore", "FREQ=DAILY;BYDAY=MO,WE;COUNT=700", "20190307T101500",
                 "2025-05-01T00:00:00Z", "2027-06-01T00:00:00Z"},
        WalkCase{"DailyUntilInUtcAcrossSummerTime", "FREQ=DAILY;UNTIL=20250330T080000Z", "20250301T090000",
                 "2025-03-25T00:00:00Z", "2025-04-05T00:00:00Z"},
        WalkCase{"DailyUntilADate", "FREQ=DAILY;UNTIL=20250403", "20250301T090000", "2025-03-25T00:00:00Z",
                 "2025-04-05T00:00:00Z"},
        WalkCase{"DailyDates", "FREQ=DAILY;INTERVAL=5", "20200229", "2025-02-20T00:00:00Z", "2025-03-20T00:00:00Z"},
        WalkCase{"Weekly", "FREQ=WEEKLY", "20190307T101500", "2025-05-01T00:00:00Z", "2025-06-01T00:00:00Z"},
        WalkCase{"WeeklyOtherWeek", "FREQ=WEEKLY;INTERVAL=2", "20190307T101500", "2025-05-01T00:00:00Z",
                 "2025-08-01T00:00:00Z"},
        WalkCase{"WeeklyDaysEveryThirdWeek", "FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,TH,SA", "20190305T101500",
                 "2025-05-01T00:00:00Z", "2025-08-01T00:00:00Z"},
        WalkCase{"WeeklyFromSundays", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,WE;WKST=SU", "20190305T101500",
                 "2025-05-01T00:00:00Z", "2025-08-01T00:00:00Z"},
        WalkCase{"WeeklyCountedFromAnotherDay", "FREQ=WEEKLY;BYDAY=MO,FR;COUNT=300", "20190307T101500",
                 "2021-05-01T00:00:00Z", "2022-01-01T00:00:00Z"},
        WalkCase{"WeeklySundayInMondayWeeksIsLibicals", "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU", "20210817T181500",
                 "2024-06-01T00:00:00Z", "2024-08-01T00:00:00Z", false},
        WalkCase{"MonthlyOnTheStartsDay", "FREQ=MONTHLY", "20190131T101500", "2025-01-01T00:00:00Z",
                 "2025-08-01T00:00:00Z"},
        WalkCase{"MonthlyDaysFromTheEnd", "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=1,-1,-3", "20190131T101500",
                 "2025-01-01T00:00:00Z", "2026-01-01T00:00:00Z"},
        WalkCase{"MonthlyNthWeekdays", "FREQ=MONTHLY;BYDAY=2TU,-1FR,5MO", "20190101T101500",
                 "2025-01-01T00:00:00Z", "2026-01-01T00:00:00Z"},
        WalkCase{"MonthlyEveryMonday", "FREQ=MONTHLY;INTERVAL=3;BYDAY=MO", "20190101T101500",
                 "2025-01-01T00:00:00Z", "2026-01-01T00:00:00Z"},
        WalkCase{"MonthlyCounted", "FREQ=MONTHLY;BYMONTHDAY=15,30;COUNT=120", "20190115T101500",
                 "2023-01-01T00:00:00Z", "2026-01-01T00:00:00Z"},
        WalkCase{"Yearly", "FREQ=YEARLY", "20190615T101500", "2025-01-01T00:00:00Z", "2029-01-01T00:00:00Z"},
        WalkCase{"YearlyOnLeapDays", "FREQ=YEARLY", "20160229T101500", "2025-01-01T00:00:00Z",
                 "2029-01-01T00:00:00Z"},
        WalkCase{"YearlyInSomeMonths", "FREQ=YEARLY;INTERVAL=2;BYMONTH=2,6,11", "20190130T101500",
                 "2025-01-01T00:00:00Z", "2029-01-01T00:00:00Z"},
        WalkCase{"YearlyDaysOfMonths", "FREQ=YEARLY;BYMONTH=3,9;BYMONTHDAY=1,-1", "20190101T101500",
                 "2025-01-01T00:00:00Z", "2027-01-01T00:00:00Z"},
        WalkCase{"YearlyThanksgiving", "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH;COUNT=20", "20101125T120000",
                 "2025-01-01T00:00:00Z", "2029-01-01T00:00:00Z"},
        WalkCase{"YearlyFromTheFarPast", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "18500331T020000",
                 "2025-01-01T00:00:00Z", "2029-01-01T00:00:00Z"},
        WalkCase{"DailyFarAhead", "FREQ=DAILY;INTERVAL=7", "20900101T080000", "2095-01-01T00:00:00Z",
                 "2095-03-01T00:00:00Z"},
        // libical's calendar is Julian before 1582 and ends before the year 9000.
        WalkCase{"WeeklyFromTheSixteenthCentury", "FREQ=WEEKLY;BYDAY=TH,WE", "15690714T041500",
                 "1574-12-18T00:00:00Z", "1575-12-19T00:00:00Z"},
        WalkCase{"DailyInTheNinetyFirstCentury", "FREQ=DAILY", "90170423T091500", "9021-02-24T00:00:00Z",
                 "9021-03-27T00:00:00Z"},
        WalkCase{"OtherShapesAreLibicals", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "20190101T101500",
                 "2025-01-01T00:00:00Z", "2025-06-01T00:00:00Z", false},
        // Where libical's walk stops at its bound on steps, so does the fast one.
        WalkCase{"CountBeyondTheBoundOnSteps", "FREQ=DAILY;COUNT=70000", "18800101T090000", "2025-01-01T00:00:00Z",
                 "2025-02-01T00:00:00Z", true, true},
        WalkCase{"MonthlyDaysBeyondTheBoundOnSteps", "FREQ=MONTHLY;BYMONTHDAY=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15",
                 "17000101T090000", "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z", true, true},
        WalkCase{"LongOccurrencesUpToTheBoundOnKeptOnes", "FREQ=DAILY", "19500101T090000", "2025-01-01T00:00:00Z",
                 "2025-02-01T00:00:00Z", true, true, 60 * kYears}),
    [](const auto& info) { return std::string(info.param.name); });

// Random rules of the common shapes, and some of others, in zones and windows
// of all kinds: the shapes meet in ways no table lists.
TEST(IcalFastWalk, AgreesWithLibicalOnRandomRules) {
  // Indexed 0 to 6, starting from Sunday.
  static const char* kDays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  std::mt19937 random(20250610);
  // Draws evenly from low to high, both included.
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // Gives 1 to 3 weekdays, repeats allowed. With ordinals, a day may carry ±1 to 5, as in
  // "-3FR,MO".
  auto days = [&](bool ordinals) {
    std::string list;
    for (int i = pick(1, 3); i > 0; --i) {
      if (!list.empty()) list += ",";
      if (ordinals && pick(0, 1)) list += (pick(0, 1) ? "-" : "") + std::to_string(pick(1, 5));
      list += kDays[pick(0, 6)];
    }
    return list;
  };
  // Gives 1 to 3 numbers from 1 to high; where negatives are allowed, each one is negative with a
  // chance of one in four.
  auto numbers = [&](int high, bool negative) {
    std::string list;
    for (int i = pick(1, 3); i > 0; --i)
      list += (list.empty() ? "" : ",") + std::string(negative && pick(0, 3) == 0 ? "-" : "") +
              std::to_string(pick(1, high));
    return list;
  };
  const Zone zones[] = {{Zone::Kind::utc, nullptr}, {Zone::Kind::system, nullptr, systemTzif("America/New_York")}};
  int walked = 0;
  for (int i = 0; i < 1000; ++i) {
    const int freq = pick(0, 3);
    std::string rule = std::string("FREQ=") + (freq == 0 ? "DAILY" : freq == 1 ? "WEEKLY" : freq == 2 ? "MONTHLY" : "YEARLY");
    // The interval is 1 to 4 four times in five, and otherwise up to 40.
    if (pick(0, 1)) rule += ";INTERVAL=" + std::to_string(pick(1, pick(0, 4) ? 4 : 40));
    if (freq <= 1 && pick(0, 1)) rule += ";BYDAY=" + days(false);
    if (freq == 2 && pick(0, 1)) rule += pick(0, 1) ? ";BYMONTHDAY=" + numbers(31, true) : ";BYDAY=" + days(true);
    if (freq == 3 && pick(0, 1)) {
      rule += ";BYMONTH=" + numbers(12, false);
      if (pick(0, 1)) rule += pick(0, 1) ? ";BYMONTHDAY=" + numbers(31, true) : ";BYDAY=" + days(true);
    }
    if (pick(0, 3) == 0) rule += std::string(";WKST=") + kDays[pick(0, 6)];
    // One rule in three gets a COUNT, mostly up to 40 and sometimes up to 3000, so long counts
    // meet the bound on steps.
    if (pick(0, 2) == 0) rule += ";COUNT=" + std::to_string(pick(1, pick(0, 3) ? 40 : 3000));
    icaltimetype start = icaltime_null_time();
    start.year = pick(1990, 2030);
    start.month = pick(1, 12);
    // The day is drawn within the month's length, so a start such as 29 February is only made in
    // leap years.
    start.day = pick(1, icaltime_days_in_month(start.month, start.year));
    start.is_date = pick(0, 4) == 0;
    if (!start.is_date) start.hour = pick(0, 23), start.minute = 15 * pick(0, 3);
    if (pick(0, 3) == 0) {
      char until[32];
      // Days 1 to 28 exist in every month. A date start gets a date UNTIL; a timed start gets a
      // UTC noon UNTIL half the time.
      std::snprintf(until, sizeof until, ";UNTIL=%04d%02d%02d%s", start.year + pick(0, 8), pick(1, 12), pick(1, 28),
                    start.is_date || pick(0, 1) ? "" : "T120000Z");
      // The UNTIL is dropped when the rule already has a COUNT.
      if (rule.find("COUNT") == std::string::npos) rule += until;
    }
    // Whole days since 1970, from 7300 to 23725, using 365-day years.
    const double now = static_cast<double>(pick(1990 * 365 - 1970 * 365, 2035 * 365 - 1970 * 365)) * kDay;
    // The window starts an hour before now and ends a day or a year after it.
    const Window window{now - 3600, now + 3600.0 * (pick(0, 1) ? 24 : 8760)};
    // Counted so the final check can show that most random rules take the fast path and not
    // libical's.
    walked += fast::walkable(icalrecurrencetype_from_string(rule.c_str()));
    // The lookback is one hour four times in five, and otherwise 1 to 60 days; keepEvery is 1 to
    // 3.
    const auto [byLibical, byFast] =
        walkBoth(rule, start, zones[pick(0, 1)], window, pick(0, 4) ? 3600 : pick(1, 60) * kDay,
                 static_cast<std::size_t>(pick(1, 3)));
    // Stops at the first rule where the walkers differ, printing that rule and its start.
    ASSERT_EQ(byFast.starts, byLibical.starts) << rule << " from " << icaltime_as_ical_string(start);
    ASSERT_EQ(byFast.cut, byLibical.cut) << rule << " from " << icaltime_as_ical_string(start);
  }
  EXPECT_GT(walked, 800);
}

}  // namespace
}  // namespace calpeek::ical
