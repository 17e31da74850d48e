/*
 * Tests that readWindow's expansion of recurring events stays bounded and agrees with libical.
 * Hostile rules started in 1970 and read over a four-year window decades later must give at most
 * kMaxOccurrencesPerEvent instances, in strictly rising order. An endless secondly rule must fill
 * the cap from the window's start rather than from its first instance. For ordinary rules begun
 * years before a two-week window, readWindow's starts must equal those found by walking libical's
 * own iterator from DTSTART.
 */
#include "calendar/ical/expand.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include "calendar/ical/rule.h"
#include "tests/calendar/ical/ical_test_support.h"

namespace calpeek::ical {
namespace {

using namespace calpeek::ical::testing;

// Rules that would have libical run for hours or list millions of instances.
class IcalHostileRule : public ::testing::TestWithParam<const char*> {};

TEST_P(IcalHostileRule, FinishesWithBoundedOccurrences) {
  // DTSTART lies decades before the window, so an expansion that stepped through every instance
  // from the first would run for hours.
  const std::string body = eventText(std::string("UID:x\r\nDTSTART:19700101T000000Z\r\nRRULE:") + GetParam() + "\r\n");
  const auto c = readWindow(calendarText(body), "2025-01-01T00:00:00Z", "2029-01-01T00:00:00Z");
  EXPECT_LE(c.occurrences.size(), static_cast<std::size_t>(kMaxOccurrencesPerEvent));
  // Strictly rising starts also rule out the same instance being listed twice.
  for (std::size_t i = 1; i < c.occurrences.size(); ++i)
    EXPECT_LT(c.occurrences[i - 1].start, c.occurrences[i].start);
}

INSTANTIATE_TEST_SUITE_P(IcalBounds, IcalHostileRule,
                         ::testing::Values("FREQ=SECONDLY", "FREQ=SECONDLY;COUNT=2000000000",
                                           "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=31",
                                           "FREQ=SECONDLY;BYYEARDAY=366;BYMONTH=1", "FREQ=MINUTELY;BYSECOND=0,30",
                                           "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=31;COUNT=5",
                                           "FREQ=MONTHLY;BYMONTH=4;BYMONTHDAY=31",
                                           "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30",
                                           "FREQ=HOURLY;INTERVAL=1;BYDAY=MO;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12"));

TEST(IcalBounds, EndlessSecondlyRuleGivesItsEarliestInstances) {
  const auto c = readWindow(calendarText(eventText("UID:x\r\nDTSTART:20250101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n")),
                            "2025-06-01T00:00:00Z", "2029-01-01T00:00:00Z");
  // ASSERT so that front() is never reached on an empty list. A first instance at the window's
  // start shows the cap is spent inside the window, not on the months before it.
  ASSERT_EQ(c.occurrences.size(), static_cast<std::size_t>(kMaxOccurrencesPerEvent));
  EXPECT_EQ(iso(c.occurrences.front().start), "2025-06-01T00:00:00Z");
}

// The expansion jumps close to the window; what it finds there must be what
// walking the rule from its first instance finds.
class IcalJumpMatchesWalk : public ::testing::TestWithParam<const char*> {};

TEST_P(IcalJumpMatchesWalk, ForARuleBegunYearsBeforeTheWindow) {
  const char* dtstart = "20190307T101500Z";
  const Instant from = at("2025-05-01T00:00:00Z");
  const Instant to = at("2025-05-15T00:00:00Z");
  std::vector<std::string> walked;
  icalrecur_iterator* it =
      icalrecur_iterator_new(icalrecurrencetype_from_string(GetParam()), icaltime_from_string(dtstart));
  ASSERT_NE(it, nullptr);
  // None of these rules has COUNT or UNTIL, so the walk normally ends at the break once a start
  // reaches the window's end; a null time would end it earlier.
  for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t); t = icalrecur_iterator_next(it)) {
    const Instant start = static_cast<Instant>(icaltime_as_timet(t));
    if (start >= to) break;
    // Each instance lasts 30 minutes, matching DURATION:PT30M below, so one that starts before
    // from still counts if it ends after it. For example, a start at 23:45 the day before ends at
    // 00:15, inside the window.
    if (start + 1800 > from) walked.push_back(iso(start));
  }
  icalrecur_iterator_free(it);
  // Makes sure the comparison below cannot pass with both sides finding nothing.
  ASSERT_FALSE(walked.empty());

  const auto c = readWindow(
      calendarText(eventText(std::string("UID:j\r\nDTSTART:") + dtstart + "\r\nDURATION:PT30M\r\nRRULE:" + GetParam() + "\r\n")),
      "2025-05-01T00:00:00Z", "2025-05-15T00:00:00Z");
  EXPECT_EQ(startsOf(c), walked);
}

// Intervals of 3 days, 2 or 3 weeks, 2 months, 7 hours, and 45 or 90 minutes do not divide evenly
// into the span since DTSTART, so a jump that lost the interval's phase would land on different
// starts.
INSTANTIATE_TEST_SUITE_P(IcalRecurrence, IcalJumpMatchesWalk,
                         ::testing::Values("FREQ=DAILY", "FREQ=DAILY;INTERVAL=3", "FREQ=DAILY;BYHOUR=8,20;BYMINUTE=15",
                                           "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", "FREQ=WEEKLY", "FREQ=WEEKLY;INTERVAL=2",
                                           "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR",
                                           "FREQ=WEEKLY;INTERVAL=3;BYDAY=SU,TH;WKST=SU", "FREQ=WEEKLY;BYDAY=SA,SU",
                                           "FREQ=MONTHLY;BYDAY=2TU,-1FR", "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=1,7,13",
                                           "FREQ=YEARLY;BYMONTH=5;BYDAY=MO", "FREQ=HOURLY;INTERVAL=7",
                                           "FREQ=HOURLY;INTERVAL=5;BYMINUTE=15,45", "FREQ=MINUTELY;INTERVAL=45",
                                           "FREQ=MINUTELY;INTERVAL=90;BYDAY=SA"));

}  // namespace
}  // namespace calpeek::ical
