/*
 * Checks how calendar text is read through a time window. Each test builds iCalendar text with the
 * support helpers, reads it between two UTC instants and compares the listed occurrences with
 * expected starts, ends, titles or flags. Parameterized suites share one window test over
 * recurrence rules, rule shapes the reader expands itself, time zone resolution, and local times
 * that fall in gaps or overlaps. Single tests cover spans, all-day dates, overrides and
 * THISANDFUTURE ranges, revisions, unescaped texts, calendar names and malformed input. Expected
 * times are written as UTC ISO strings, so each case states the instant after all zone arithmetic.
 * Cases that depend on the machine zone set it through ScopedTimeZone before reading.
 */
#include "calendar/ical/ical_file.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include "tests/calendar/ical/ical_test_support.h"

namespace calpeek::ical {
namespace {

using namespace calpeek::ical::testing;

// One window query: the body is wrapped in a calendar together with the header, read between from
// and to, and the starts of the listed occurrences must equal starts exactly, in the same order.
struct WindowCase {
  // Becomes the test's name through the generator lambda of each instantiation, so it must be
  // unique there and may use only letters, digits and underscores.
  const char* name;
  std::string body;  // inside VCALENDAR
  // Window bounds as UTC ISO text. An instance is listed when it overlaps the half-open range from
  // from to to, as the edge cases of the recurrence suite show.
  const char* from;
  const char* to;
  // Expected starts in UTC ISO form; an empty list means the window must list nothing.
  std::vector<std::string> starts;
  const char* zone = "UTC";  // the machine's zone, for floating times
  // Defaults to empty so most cases need not name it; only the calendar-zone cases put
  // X-WR-TIMEZONE here.
  std::string header = "";   // calendar properties
};

// Fixture for WindowCase; the four instantiations below all run its single test.
class IcalOccurrencesInWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(IcalOccurrencesInWindow, AreTheExpectedStarts) {
  const auto& c = GetParam();
  // The zone must be in place before the read, because floating times are turned into UTC instants
  // while the text is read.
  ScopedTimeZone zone(c.zone);
  // Compares whole vectors, so an extra, missing or reordered start fails the case.
  EXPECT_EQ(startsOf(readWindow(calendarText(c.body, c.header), c.from, c.to)), c.starts);
}

// A half-hour event on Monday 2025-01-06 at 09:00 UTC, plus `extra` lines.
std::string monday(const std::string& extra) {
  // The 30-minute length matters to the window edge cases: an instance from 09:00 overlaps any
  // window that begins before 09:30.
  return eventText("UID:r\r\nDTSTART:20250106T090000Z\r\nDTEND:20250106T093000Z\r\n" + extra);
}

// COUNT=3 counts DTSTART itself, so it gives the 6th, 7th and 8th. A date-only UNTIL of the 7th
// still takes 09:00 that day. For hourly with INTERVAL=5 from 2025-01-01 10:00, 1406 hours lie
// between then and 2025-03-01 00:00, and 1406 mod 5 is 1, so the next grid hours are 04:00 and
// 09:00, while 14:00 lies past the window end at 12:00. The last three cases fix the overlap rule:
// the 09:00 to 09:30 instance is listed for 09:15 to 09:20, but not for a window from 09:30 or one
// ending at 09:00.
INSTANTIATE_TEST_SUITE_P(IcalRecurrence, IcalOccurrencesInWindow,
    ::testing::Values(
        WindowCase{"DailyRuleGivesEachDayOfTheWindow", monday("RRULE:FREQ=DAILY\r\n"), "2025-06-10T00:00:00Z",
                   "2025-06-12T00:00:00Z", {"2025-06-10T09:00:00Z", "2025-06-11T09:00:00Z"}},
        WindowCase{"CountEndsTheSeries", monday("RRULE:FREQ=DAILY;COUNT=3\r\n"), "2025-01-01T00:00:00Z",
                   "2025-02-01T00:00:00Z", {"2025-01-06T09:00:00Z", "2025-01-07T09:00:00Z", "2025-01-08T09:00:00Z"}},
        WindowCase{"UntilIsInclusive", monday("RRULE:FREQ=DAILY;UNTIL=20250108T090000Z\r\n"), "2025-01-01T00:00:00Z",
                   "2025-02-01T00:00:00Z", {"2025-01-06T09:00:00Z", "2025-01-07T09:00:00Z", "2025-01-08T09:00:00Z"}},
        WindowCase{"UntilAsDateCoversThatDay", monday("RRULE:FREQ=DAILY;UNTIL=20250107\r\n"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z", {"2025-01-06T09:00:00Z", "2025-01-07T09:00:00Z"}},
        WindowCase{"ExdateRemovesOneInstance", monday("RRULE:FREQ=DAILY;COUNT=4\r\nEXDATE:20250107T090000Z\r\n"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z",
                   {"2025-01-06T09:00:00Z", "2025-01-08T09:00:00Z", "2025-01-09T09:00:00Z"}},
        WindowCase{"ExdateListRemovesEachValue",
                   monday("RRULE:FREQ=DAILY;COUNT=4\r\nEXDATE:20250107T090000Z,20250108T090000Z\r\n"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z", {"2025-01-06T09:00:00Z", "2025-01-09T09:00:00Z"}},
        WindowCase{"ExdateAsDateRemovesThatDay", monday("RRULE:FREQ=DAILY;COUNT=3\r\nEXDATE;VALUE=DATE:20250107\r\n"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z", {"2025-01-06T09:00:00Z", "2025-01-08T09:00:00Z"}},
        WindowCase{"RdateAddsAnInstance", monday("RRULE:FREQ=DAILY;COUNT=2\r\nRDATE:20250110T150000Z\r\n"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z",
                   {"2025-01-06T09:00:00Z", "2025-01-07T09:00:00Z", "2025-01-10T15:00:00Z"}},
        WindowCase{"RdateAloneMakesASeries", monday("RDATE:20250110T150000Z,20250111T150000Z\r\n"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z",
                   {"2025-01-06T09:00:00Z", "2025-01-10T15:00:00Z", "2025-01-11T15:00:00Z"}},
        WindowCase{"RepeatedRuleGivesEachInstanceOnce",
                   monday("RRULE:FREQ=DAILY;COUNT=2\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"), "2025-01-01T00:00:00Z",
                   "2025-02-01T00:00:00Z", {"2025-01-06T09:00:00Z", "2025-01-07T09:00:00Z"}},
        WindowCase{"HourlyIntervalKeepsItsGridAcrossDays",
                   eventText("UID:h\r\nDTSTART:20250101T100000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=HOURLY;INTERVAL=5\r\n"),
                   "2025-03-01T00:00:00Z", "2025-03-01T12:00:00Z", {"2025-03-01T04:00:00Z", "2025-03-01T09:00:00Z"}},
        WindowCase{"MonthlyLastFriday",
                   eventText("UID:m\r\nDTSTART:20250131T170000Z\r\nRRULE:FREQ=MONTHLY;BYDAY=-1FR\r\n"),
                   "2025-05-01T00:00:00Z", "2025-07-01T00:00:00Z", {"2025-05-30T17:00:00Z", "2025-06-27T17:00:00Z"}},
        WindowCase{"YearlyLeapDayWaitsForALeapYear",
                   eventText("UID:y\r\nDTSTART:20200229T120000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29\r\n"),
                   "2025-01-01T00:00:00Z", "2029-01-01T00:00:00Z", {"2028-02-29T12:00:00Z"}},
        WindowCase{"InstanceBegunBeforeTheWindowOverlapsIt", monday("RRULE:FREQ=DAILY\r\n"), "2025-06-10T09:15:00Z",
                   "2025-06-10T09:20:00Z", {"2025-06-10T09:00:00Z"}},
        WindowCase{"InstanceEndingAtTheWindowStartIsOut", monday("RRULE:FREQ=DAILY\r\n"), "2025-06-10T09:30:00Z",
                   "2025-06-10T10:00:00Z", {}},
        WindowCase{"InstanceStartingAtTheWindowEndIsOut", monday("RRULE:FREQ=DAILY\r\n"), "2025-06-10T08:00:00Z",
                   "2025-06-10T09:00:00Z", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Rule shapes libical 3.0 expands wrongly, which calpeek expands itself.
std::string startingOn(const std::string& dtstart, const std::string& rule) {
  // COUNT counts DTSTART even where the rule skips it. From Thursday 2025-01-09, BYDAY=MO;COUNT=3
  // gives the 9th, 13th and 20th. From 09:00:42, a MINUTELY rule keeps the 42 seconds on minutes 5
  // and 24. BYWEEKNO=-52 counts back from the last ISO week of its own year. 2031 has 52 weeks, so
  // its week -52 is week 1, which holds Tuesday 2030-12-31. 2032 has 53, so week -52 is week 2,
  // and its Tuesday is 2032-01-06.
  return eventText("UID:r\r\nDTSTART:" + dtstart + "\r\nDURATION:PT30M\r\nRRULE:" + rule + "\r\n");
}

// BYSETPOS picks within each period after the other BY parts have been applied. The last of
// MO,WE,FR is each Friday, and with UNTIL on Wednesday 2025-01-15 the week of the 13th yields
// nothing rather than that Wednesday. WKST sets the period: SU,TU;BYSETPOS=1 gives Tuesday the
// 14th for a week from Monday. With WKST=SU, the week of the 12th opens with Sunday the 12th,
// which is before the window, so Sunday the 19th is listed. BYWEEKNO uses ISO weeks: week 53 of
// 2020 runs from 2020-12-28 to 2021-01-03, so its Friday is 2021-01-01.
INSTANTIATE_TEST_SUITE_P(IcalRuleRepairs, IcalOccurrencesInWindow,
    ::testing::Values(
        WindowCase{"DailyLastDayOfTheMonth", monday("RRULE:FREQ=DAILY;BYMONTHDAY=-1\r\n"), "2025-01-20T00:00:00Z",
                   "2025-04-01T00:00:00Z", {"2025-01-31T09:00:00Z", "2025-02-28T09:00:00Z", "2025-03-31T09:00:00Z"}},
        WindowCase{"DailyFirstAndLastDays", monday("RRULE:FREQ=DAILY;BYMONTHDAY=1,-1,-3\r\n"), "2028-02-01T00:00:00Z",
                   "2028-03-01T00:00:00Z", {"2028-02-01T09:00:00Z", "2028-02-27T09:00:00Z", "2028-02-29T09:00:00Z"}},
        WindowCase{"DailyLastDayCounted", startingOn("20250131T090000Z", "FREQ=DAILY;BYMONTHDAY=-1;COUNT=3"),
                   "2025-01-01T00:00:00Z", "2026-01-01T00:00:00Z",
                   {"2025-01-31T09:00:00Z", "2025-02-28T09:00:00Z", "2025-03-31T09:00:00Z"}},
        WindowCase{"HourlyOnTheLastDayOfTheMonth", monday("RRULE:FREQ=HOURLY;INTERVAL=12;BYMONTHDAY=-1\r\n"),
                   "2025-01-30T00:00:00Z", "2025-02-02T00:00:00Z", {"2025-01-31T09:00:00Z", "2025-01-31T21:00:00Z"}},
        WindowCase{"WeeklyLastOfTheWeeksDays", monday("RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1\r\n"),
                   "2025-01-13T00:00:00Z", "2025-01-27T00:00:00Z", {"2025-01-17T09:00:00Z", "2025-01-24T09:00:00Z"}},
        WindowCase{"WeeklyFirstOfAWeekFromMonday", monday("RRULE:FREQ=WEEKLY;BYDAY=SU,TU;BYSETPOS=1\r\n"),
                   "2025-01-13T00:00:00Z", "2025-01-20T00:00:00Z", {"2025-01-14T09:00:00Z"}},
        WindowCase{"WeeklyFirstOfAWeekFromSunday", monday("RRULE:FREQ=WEEKLY;BYDAY=SU,TU;BYSETPOS=1;WKST=SU\r\n"),
                   "2025-01-13T00:00:00Z", "2025-01-20T00:00:00Z", {"2025-01-19T09:00:00Z"}},
        WindowCase{"WeeklySetPicksBeforeUntil",
                   monday("RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1;UNTIL=20250115T090000Z\r\n"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z", {"2025-01-06T09:00:00Z", "2025-01-10T09:00:00Z"}},
        WindowCase{"WeeklySetCounted", startingOn("20250108T090000Z", "FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=2,-1;COUNT=4"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z",
                   {"2025-01-08T09:00:00Z", "2025-01-10T09:00:00Z", "2025-01-15T09:00:00Z", "2025-01-17T09:00:00Z"}},
        WindowCase{"WeeklySetYearsAfterTheStart", monday("RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1\r\n"),
                   "2027-03-01T00:00:00Z", "2027-03-08T00:00:00Z", {"2027-03-05T09:00:00Z"}},
        WindowCase{"DailyLastHourOfTheDay", monday("RRULE:FREQ=DAILY;BYHOUR=9,17;BYSETPOS=-1\r\n"),
                   "2025-01-07T00:00:00Z", "2025-01-09T00:00:00Z", {"2025-01-07T17:00:00Z", "2025-01-08T17:00:00Z"}},
        WindowCase{"CountIncludesAStartTheRuleDoesNotGive",
                   startingOn("20230131T100000Z", "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=1"), "2023-01-01T00:00:00Z",
                   "2024-01-01T00:00:00Z", {"2023-01-31T10:00:00Z"}},
        WindowCase{"WeeklyCountFromAnotherWeekday", startingOn("20250109T090000Z", "FREQ=WEEKLY;BYDAY=MO;COUNT=3"),
                   "2025-01-01T00:00:00Z", "2025-03-01T00:00:00Z",
                   {"2025-01-09T09:00:00Z", "2025-01-13T09:00:00Z", "2025-01-20T09:00:00Z"}},
        WindowCase{"DailySetCountedInsideTheWindow",
                   startingOn("20250106T170000Z", "FREQ=DAILY;BYHOUR=9,17;BYSETPOS=-1;COUNT=2"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z", {"2025-01-06T17:00:00Z", "2025-01-07T17:00:00Z"}},
        WindowCase{"MonthlyFirstOfTheHours", startingOn("20250106T090000Z", "FREQ=MONTHLY;BYHOUR=9,12,15;BYSETPOS=1"),
                   "2025-01-01T00:00:00Z", "2025-04-01T00:00:00Z",
                   {"2025-01-06T09:00:00Z", "2025-02-06T09:00:00Z", "2025-03-06T09:00:00Z"}},
        WindowCase{"YearlyLastOfTheMinutes",
                   startingOn("20250106T094000Z", "FREQ=YEARLY;BYMINUTE=0,20,40;BYSETPOS=-1"),
                   "2025-01-01T00:00:00Z", "2027-01-01T00:00:00Z", {"2025-01-06T09:40:00Z", "2026-01-06T09:40:00Z"}},
        WindowCase{"YearlyDayOfEveryMonth", startingOn("20250106T090000Z", "FREQ=YEARLY;BYMONTHDAY=6"),
                   "2025-01-01T00:00:00Z", "2025-04-01T00:00:00Z",
                   {"2025-01-06T09:00:00Z", "2025-02-06T09:00:00Z", "2025-03-06T09:00:00Z"}},
        WindowCase{"YearlyWeekOnTheWeekdayOfTheStart", startingOn("20250106T090000Z", "FREQ=YEARLY;BYWEEKNO=20"),
                   "2025-01-01T00:00:00Z", "2027-01-01T00:00:00Z",
                   {"2025-01-06T09:00:00Z", "2025-05-12T09:00:00Z", "2026-05-11T09:00:00Z"}},
        WindowCase{"YearlyDaysOfAWeekThatBeganTheYearBefore",
                   startingOn("20250106T090000Z", "FREQ=YEARLY;BYWEEKNO=1;BYYEARDAY=1,2,-1"),
                   "2025-01-01T00:00:00Z", "2027-01-01T00:00:00Z",
                   {"2025-01-06T09:00:00Z", "2025-12-31T09:00:00Z", "2026-01-01T09:00:00Z", "2026-01-02T09:00:00Z"}},
        WindowCase{"YearlyWeek53ReachesIntoTheNextYear",
                   startingOn("20201225T090000Z", "FREQ=YEARLY;BYWEEKNO=53;BYDAY=FR"), "2020-12-26T00:00:00Z",
                   "2027-12-31T00:00:00Z", {"2021-01-01T09:00:00Z", "2027-01-01T09:00:00Z"}},
        WindowCase{"YearlyWeekCountedFromTheEndOfItsOwnYear",
                   startingOn("20301203T090000Z", "FREQ=YEARLY;BYWEEKNO=-52;BYDAY=TU"), "2030-12-04T00:00:00Z",
                   "2032-12-31T00:00:00Z", {"2030-12-31T09:00:00Z", "2032-01-06T09:00:00Z"}},
        WindowCase{"MinutelyFromAMinuteItDoesNotName",
                   startingOn("20250106T090042Z", "FREQ=MINUTELY;BYMINUTE=5,24;COUNT=3"), "2025-01-01T00:00:00Z",
                   "2025-02-01T00:00:00Z", {"2025-01-06T09:00:42Z", "2025-01-06T09:05:42Z", "2025-01-06T09:24:42Z"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets 09:00 on 2025-06-10 in tzid with no offset of its own, so the expected UTC start shows
// which definition was chosen. It gives 03:30Z for +05:30, 06:00Z for a +03:00 file zone, 07:00Z
// for Berlin's summer +02:00 and 13:00Z for New York's -04:00.
std::string zoned(const std::string& tzid, const std::string& extra = "") {
  return eventText("UID:z\r\nDTSTART;TZID=" + tzid + ":20250610T090000\r\nDURATION:PT30M\r\n" + extra);
}

// Gives a VTIMEZONE with one STANDARD part whose offsets before and after are equal, so the named
// zone has that offset on every date. The suite uses +0300 under real zone names to tell a file
// definition from the system one.
std::string fixedZone(const std::string& tzid, const std::string& offset) {
  return "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:" +
         offset + "\r\nTZOFFSETTO:" + offset + "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

// As Lotus/HCL Notes writes its zones: the time of the change as BYHOUR and BYMINUTE.
const std::string kNotesEastern =
    "BEGIN:VTIMEZONE\r\nTZID:Eastern\r\nBEGIN:STANDARD\r\nDTSTART:19501105T020000\r\nTZOFFSETFROM:-0400\r\n"
    "TZOFFSETTO:-0500\r\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19500312T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
    "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
// Under this definition summer time begins at 01:00 on the last Sunday of March and ends at 02:00
// on the last Sunday of October. So 09:00 on 2025-06-10 is 08:00Z and 09:00 on 2025-11-10 is
// 09:00Z, whatever the name suggests.
const std::string kNotesGmt =
    "BEGIN:VTIMEZONE\r\nTZID:GMT\r\nBEGIN:STANDARD\r\nDTSTART:19501029T020000\r\nTZOFFSETFROM:+0100\r\n"
    "TZOFFSETTO:+0000\r\nRRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19500326T010000\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0100\r\n"
    "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=1;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
// The United States' rules under a name of the file's own.
const std::string kFileEastern =
    "BEGIN:VTIMEZONE\r\nTZID:Office\r\nBEGIN:STANDARD\r\nDTSTART:20071104T020000\r\nTZOFFSETFROM:-0400\r\n"
    "TZOFFSETTO:-0500\r\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:20070311T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

// An Area/City name the system database knows, alone or after one of the prefixes shown, takes the
// system rules over the file's copy. So a file's Berlin at +0300 still gives 07:00Z, and the
// system rules also serve 2016, before the file's rules begin in 2018. A bare name such as CET, or
// a name the system lacks, uses the file's definition when there is one. A name unknown
// everywhere, including one shaped like a path, reads as floating, so with Tokyo as machine zone
// 09:00 becomes 00:00Z. X-WR-TIMEZONE replaces the machine zone only for floating times.
INSTANTIATE_TEST_SUITE_P(IcalTimeZones, IcalOccurrencesInWindow,
    ::testing::Values(
        WindowCase{"FileZoneGivesTheOffset",
                   "BEGIN:VTIMEZONE\r\nTZID:Custom/Kolkata\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                   "TZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n" +
                       zoned("Custom/Kolkata"),
                   "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", {"2025-06-10T03:30:00Z"}},
        WindowCase{"LowerCaseVtimezoneStillDefinesTheZone",
                   "begin:vtimezone\r\ntzid:Custom/Kolkata\r\nbegin:standard\r\ndtstart:19700101T000000\r\n"
                   "tzoffsetfrom:+0530\r\ntzoffsetto:+0530\r\nend:standard\r\nend:vtimezone\r\n" +
                       zoned("Custom/Kolkata"),
                   "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", {"2025-06-10T03:30:00Z"}},
        WindowCase{"SystemZoneWinsOverTheFileCopyOfItsName", fixedZone("Europe/Berlin", "+0300") + zoned("Europe/Berlin"),
                   "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", {"2025-06-10T07:00:00Z"}},
        WindowCase{"SystemZoneServesYearsBeforeTheFileCopyBegins",
                   "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:DAYLIGHT\r\nDTSTART:20180325T020000\r\n"
                   "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
                   "END:DAYLIGHT\r\nBEGIN:STANDARD\r\nDTSTART:20181028T030000\r\nTZOFFSETFROM:+0200\r\n"
                   "TZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
                   "END:VTIMEZONE\r\n" +
                       eventText("UID:z\r\nDTSTART;TZID=Europe/Berlin:20160610T090000\r\nDURATION:PT30M\r\n"),
                   "2016-06-10T00:00:00Z", "2016-06-11T00:00:00Z", {"2016-06-10T07:00:00Z"}},
        WindowCase{"GlobalIdentifierNamesTheSystemZone",
                   fixedZone("/mozilla.org/20050126_1/Europe/Berlin", "+0300") +
                       zoned("/mozilla.org/20050126_1/Europe/Berlin"),
                   "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", {"2025-06-10T07:00:00Z"}},
        WindowCase{"LibicalGlobalIdentifierNamesTheSystemZone",
                   fixedZone("/freeassociation.sourceforge.net/Tzfile/Europe/Berlin", "+0300") +
                       zoned("/freeassociation.sourceforge.net/Tzfile/Europe/Berlin"),
                   "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", {"2025-06-10T07:00:00Z"}},
        WindowCase{"BareNameUsesTheFileDefinition", fixedZone("CET", "+0300") + zoned("CET"),
                   "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", {"2025-06-10T06:00:00Z"}},
        WindowCase{"BareNameWithoutDefinitionIsTheSystemZone", zoned("CET"), "2025-06-10T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T07:00:00Z"}},
        WindowCase{"OtherNameUsesTheFileDefinition", fixedZone("America/New_York_Office", "+0300") +
                       zoned("America/New_York_Office"),
                   "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", {"2025-06-10T06:00:00Z"}},
        WindowCase{"NotesEasternInSummer", kNotesEastern + zoned("Eastern"), "2025-06-10T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T13:00:00Z"}},
        WindowCase{"NotesEasternInWinter",
                   kNotesEastern + eventText("UID:n\r\nDTSTART;TZID=Eastern:20250110T090000\r\nDURATION:PT1H\r\n"),
                   "2025-01-10T00:00:00Z", "2025-01-11T00:00:00Z", {"2025-01-10T14:00:00Z"}},
        WindowCase{"NotesEasternChangesAtTwoInTheMorning",
                   kNotesEastern + eventText("UID:n\r\nDTSTART;TZID=Eastern:20250308T013000\r\nDURATION:PT1H\r\n"
                                             "RRULE:FREQ=DAILY;COUNT=2\r\nRDATE;TZID=Eastern:20250309T033000\r\n"),
                   "2025-03-08T00:00:00Z", "2025-03-10T00:00:00Z",
                   {"2025-03-08T06:30:00Z", "2025-03-09T06:30:00Z", "2025-03-09T07:30:00Z"}},
        WindowCase{"NotesGmtIsLondonWithSummerTime", kNotesGmt + zoned("GMT"), "2025-06-10T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T08:00:00Z"}},
        WindowCase{"NotesGmtInWinter",
                   kNotesGmt + eventText("UID:n\r\nDTSTART;TZID=GMT:20251110T090000\r\nDURATION:PT1H\r\n"),
                   "2025-11-10T00:00:00Z", "2025-11-11T00:00:00Z", {"2025-11-10T09:00:00Z"}},
        WindowCase{"CalendarZoneReadsFloatingTimes",
                   eventText("UID:f\r\nDTSTART:20250610T090000\r\nDURATION:PT30M\r\n"), "2025-06-10T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T07:00:00Z"}, "America/New_York", "X-WR-TIMEZONE:Europe/Berlin\r\n"},
        WindowCase{"UnknownCalendarZoneLeavesTheMachineZone",
                   eventText("UID:f\r\nDTSTART:20250610T090000\r\nDURATION:PT30M\r\n"), "2025-06-10T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T13:00:00Z"}, "America/New_York", "X-WR-TIMEZONE:Mars/Base\r\n"},
        WindowCase{"CalendarZoneLeavesZonedAndUtcTimesAlone",
                   zoned("Asia/Tokyo") + eventText("UID:u\r\nDTSTART:20250610T100000Z\r\nDURATION:PT30M\r\n"),
                   "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", {"2025-06-10T00:00:00Z", "2025-06-10T10:00:00Z"},
                   "America/New_York", "X-WR-TIMEZONE:Europe/Berlin\r\n"},
        WindowCase{"SystemZoneServesAFileWithoutVtimezone", zoned("America/New_York"), "2025-06-10T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T13:00:00Z"}},
        WindowCase{"PrefixedZoneNameFindsTheSystemZone", zoned("/mozilla.org/20050126_1/America/New_York"),
                   "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", {"2025-06-10T13:00:00Z"}},
        WindowCase{"WindowsZoneNameFindsTheSystemZone", zoned("Eastern Standard Time"), "2025-06-10T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T13:00:00Z"}},
        WindowCase{"UtcByName", zoned("UTC"), "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z",
                   {"2025-06-10T09:00:00Z"}},
        WindowCase{"UnknownZoneReadsAsFloating", zoned("Mars/Olympus_Mons"), "2025-06-09T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T00:00:00Z"}, "Asia/Tokyo"},
        WindowCase{"ZoneNameThatIsAPathIsUnknown", zoned("../../../../etc/passwd"), "2025-06-09T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T00:00:00Z"}, "Asia/Tokyo"},
        WindowCase{"FloatingTimeIsTheMachineZone",
                   eventText("UID:f\r\nDTSTART:20250610T090000\r\nDURATION:PT30M\r\n"), "2025-06-10T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T13:00:00Z"}, "America/New_York"},
        WindowCase{"FloatingSeriesFollowsTheMachineZoneAcrossDst",
                   eventText("UID:f\r\nDTSTART:20250301T090000\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY\r\n"),
                   "2025-03-08T12:00:00Z", "2025-03-10T12:00:00Z", {"2025-03-08T14:00:00Z", "2025-03-09T13:00:00Z"},
                   "America/New_York"},
        WindowCase{"SpringChangeMovesTheUtcTime",
                   std::string(kBerlinZone) +
                       eventText("UID:d\r\nDTSTART;TZID=Europe/Berlin:20250301T090000\r\nDURATION:PT1H\r\n"
                                 "RRULE:FREQ=DAILY\r\n"),
                   "2025-03-29T00:00:00Z", "2025-04-01T00:00:00Z",
                   {"2025-03-29T08:00:00Z", "2025-03-30T07:00:00Z", "2025-03-31T07:00:00Z"}},
        WindowCase{"AutumnChangeMovesTheUtcTime",
                   std::string(kBerlinZone) +
                       eventText("UID:d\r\nDTSTART;TZID=Europe/Berlin:20250301T090000\r\nDURATION:PT1H\r\n"
                                 "RRULE:FREQ=DAILY\r\n"),
                   "2025-10-25T00:00:00Z", "2025-10-28T00:00:00Z",
                   {"2025-10-25T07:00:00Z", "2025-10-26T08:00:00Z", "2025-10-27T08:00:00Z"}},
        WindowCase{"UtcUntilMeetsAZonedSeries",
                   std::string(kBerlinZone) + zoned("Europe/Berlin", "RRULE:FREQ=DAILY;UNTIL=20250612T070000Z\r\n"),
                   "2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z",
                   {"2025-06-10T07:00:00Z", "2025-06-11T07:00:00Z", "2025-06-12T07:00:00Z"}},
        WindowCase{"ZoneOfAnExportJoinedAfterAByteOrderMark",
                   zoned("Asia/Tokyo") + "END:VCALENDAR\r\n\xEF\xBB\xBF" + "BEGIN:VCALENDAR\r\n" +
                       fixedZone("Custom", "+0500") +
                       eventText("UID:j\r\nDTSTART;TZID=Custom:20250610T090000\r\nDURATION:PT30M\r\n"),
                   "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z", {"2025-06-10T00:00:00Z", "2025-06-10T04:00:00Z"}},
        WindowCase{"ExdateWithoutAZoneIsInTheSeriesZone",
                   zoned("Europe/Berlin", "RRULE:FREQ=DAILY;COUNT=3\r\nEXDATE:20250611T090000\r\n"),
                   "2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z", {"2025-06-10T07:00:00Z", "2025-06-12T07:00:00Z"},
                   "Asia/Tokyo"},
        WindowCase{"RdateWithoutAZoneIsInTheSeriesZone", zoned("Europe/Berlin", "RDATE:20250612T090000\r\n"),
                   "2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z", {"2025-06-10T07:00:00Z", "2025-06-12T07:00:00Z"},
                   "Asia/Tokyo"},
        WindowCase{"RecurrenceIdWithoutAZoneIsInTheSeriesZone",
                   zoned("Europe/Berlin", "RRULE:FREQ=DAILY;COUNT=3\r\n") +
                       eventText("UID:z\r\nRECURRENCE-ID:20250611T090000\r\n"
                                 "DTSTART;TZID=Europe/Berlin:20250611T150000\r\nDURATION:PT30M\r\n"),
                   "2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z",
                   {"2025-06-10T07:00:00Z", "2025-06-11T13:00:00Z", "2025-06-12T07:00:00Z"}, "Asia/Tokyo"},
        WindowCase{"RecurrenceIdWithoutAZoneStandsForTheStartItLacks",
                   zoned("Europe/Berlin", "RRULE:FREQ=DAILY;COUNT=3\r\n") +
                       eventText("UID:z\r\nRECURRENCE-ID:20250611T090000\r\nSUMMARY:Renamed\r\n"),
                   "2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z",
                   {"2025-06-10T07:00:00Z", "2025-06-11T07:00:00Z", "2025-06-12T07:00:00Z"}, "Asia/Tokyo"},
        WindowCase{"RangedRecurrenceIdWithoutAZoneIsInTheSeriesZone",
                   zoned("Europe/Berlin", "RRULE:FREQ=DAILY;COUNT=3\r\n") +
                       eventText("UID:z\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:20250611T090000\r\n"
                                 "DTSTART;TZID=Europe/Berlin:20250611T100000\r\nDURATION:PT30M\r\n"),
                   "2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z",
                   {"2025-06-10T07:00:00Z", "2025-06-11T08:00:00Z", "2025-06-12T08:00:00Z"}, "Asia/Tokyo"},
        WindowCase{"ExdateWithoutAZoneInAFloatingSeriesIsFloating",
                   eventText("UID:f\r\nDTSTART:20250610T090000\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"
                             "EXDATE:20250611T090000\r\n"),
                   "2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z", {"2025-06-10T00:00:00Z"}, "Asia/Tokyo"},
        WindowCase{"ExchangeNameOfUtc", zoned("tzone://Microsoft/Utc"), "2025-06-10T00:00:00Z",
                   "2025-06-11T00:00:00Z", {"2025-06-10T09:00:00Z"}, "Asia/Tokyo"},
        WindowCase{"UtcExdateRemovesAZonedInstance",
                   std::string(kBerlinZone) +
                       zoned("Europe/Berlin", "RRULE:FREQ=DAILY;COUNT=3\r\nEXDATE:20250611T070000Z\r\n"),
                   "2025-06-01T00:00:00Z", "2025-07-01T00:00:00Z", {"2025-06-10T07:00:00Z", "2025-06-12T07:00:00Z"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A local time that a change of offset skips takes the offset before the
// change; one that happens twice is its first occurrence. In New York 02:30
// on 2007-03-11 does not exist and 01:30 on 2007-11-04 happens twice.
std::string atLocal(const std::string& tzid, const std::string& wall, const std::string& extra = "") {
  // An empty tzid writes a floating DTSTART, which the MachineZone cases read in the zone that
  // each case sets.
  const std::string start = tzid.empty() ? "DTSTART:" : "DTSTART;TZID=" + tzid + ":";
  return eventText("UID:g\r\n" + start + wall + "\r\nDURATION:PT15M\r\n" + extra);
}

// For New York in 2007, 02:30 on March 11 takes -05:00 and gives 07:30Z, while 01:30 on November 4
// takes the first offset, -04:00, and gives 05:30Z. In a daily series from March 9 at 02:30, the
// 12th is already at -04:00 and lands at 06:30Z. SeriesThroughTheOverlap puts the VTIMEZONE after
// the event, so the definition applies wherever it stands in the calendar. An end in the gap also
// takes the offset before, so 02:30 becomes 07:30Z.
INSTANTIATE_TEST_SUITE_P(IcalGapsAndOverlaps, IcalOccurrencesInWindow,
    ::testing::Values(
        WindowCase{"SystemZoneGap", atLocal("America/New_York", "20070311T023000"), "2007-03-11T00:00:00Z",
                   "2007-03-12T00:00:00Z", {"2007-03-11T07:30:00Z"}},
        WindowCase{"SystemZoneOverlap", atLocal("America/New_York", "20071104T013000"), "2007-11-04T00:00:00Z",
                   "2007-11-05T00:00:00Z", {"2007-11-04T05:30:00Z"}},
        WindowCase{"FileZoneGap", kFileEastern + atLocal("Office", "20080309T023000"), "2008-03-09T00:00:00Z",
                   "2008-03-10T00:00:00Z", {"2008-03-09T07:30:00Z"}},
        WindowCase{"FileZoneOverlap", kFileEastern + atLocal("Office", "20081102T013000"), "2008-11-02T00:00:00Z",
                   "2008-11-03T00:00:00Z", {"2008-11-02T05:30:00Z"}},
        WindowCase{"MachineZoneGap", atLocal("", "20070311T023000"), "2007-03-11T00:00:00Z", "2007-03-12T00:00:00Z",
                   {"2007-03-11T07:30:00Z"}, "America/New_York"},
        WindowCase{"MachineZoneOverlap", atLocal("", "20071104T013000"), "2007-11-04T00:00:00Z",
                   "2007-11-05T00:00:00Z", {"2007-11-04T05:30:00Z"}, "America/New_York"},
        WindowCase{"SeriesThroughTheGap",
                   atLocal("America/New_York", "20070309T023000", "RRULE:FREQ=DAILY;COUNT=4\r\n"),
                   "2007-03-10T00:00:00Z", "2007-03-13T00:00:00Z",
                   {"2007-03-10T07:30:00Z", "2007-03-11T07:30:00Z", "2007-03-12T06:30:00Z"}},
        WindowCase{"SeriesThroughTheOverlap",
                   atLocal("Office", "20081101T013000", "RRULE:FREQ=DAILY;COUNT=3\r\n") + kFileEastern,
                   "2008-11-01T00:00:00Z", "2008-11-04T00:00:00Z",
                   {"2008-11-01T05:30:00Z", "2008-11-02T05:30:00Z", "2008-11-03T06:30:00Z"}},
        WindowCase{"EndInTheGapTakesTheOffsetBefore",
                   eventText("UID:e\r\nDTSTART;TZID=America/New_York:20070311T013000\r\n"
                             "DTEND;TZID=America/New_York:20070311T023000\r\n"),
                   "2007-03-11T06:00:00Z", "2007-03-11T06:45:00Z", {"2007-03-11T06:30:00Z"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Three calendars are joined, each defining Custom with its own offset. Each event must use the
// definition of its own calendar, which gives a and c 06:00Z and b 14:00Z; the expected list is in
// start order, not file order.
TEST(IcalTimeZones, EachCalendarOfAFileKeepsItsOwnDefinitionOfAName) {
  auto calendar = [](const std::string& offset, const char* uid) {
    return calendarText(fixedZone("Custom", offset) +
                        eventText(std::string("UID:") + uid + "\r\nDTSTART;TZID=Custom:20250610T090000\r\n"
                                  "DURATION:PT30M\r\n"));
  };
  const std::string text = calendar("+0300", "a") + calendar("-0500", "b") + calendar("+0300", "c");
  EXPECT_EQ(startsOf(readWindow(text, "2025-06-10T00:00:00Z", "2025-06-11T00:00:00Z")),
            (std::vector<std::string>{"2025-06-10T06:00:00Z", "2025-06-10T06:00:00Z", "2025-06-10T14:00:00Z"}));
}

// Wraps body in a calendar with no header; the default window is the whole of 2025.
FileContents readOne(const std::string& body, const char* from = "2025-01-01T00:00:00Z",
                     const char* to = "2026-01-01T00:00:00Z") {
  return readWindow(calendarText(body), from, to);
}

// 22:00 CET on March 29 is 21:00Z and 04:00 CEST on March 30 is 02:00Z. The event lasts five real
// hours though the wall clocks are six hours apart, because the end is converted at its own
// offset.
TEST(IcalSpan, EndAcrossADstChangeIsTheWallClockEnd) {
  const auto c = readOne(std::string(kBerlinZone) +
                         eventText("UID:n\r\nDTSTART;TZID=Europe/Berlin:20250329T220000\r\n"
                                   "DTEND;TZID=Europe/Berlin:20250330T040000\r\n"));
  // ASSERT rather than EXPECT, so that indexing the first occurrence below never runs on an empty
  // list.
  ASSERT_EQ(c.occurrences.size(), 1u);
  EXPECT_EQ(iso(c.occurrences[0].start), "2025-03-29T21:00:00Z");
  EXPECT_EQ(iso(c.occurrences[0].end), "2025-03-30T02:00:00Z");
}

// From 12:00 CET on March 29, which is 11:00Z, P1D lands on 12:00 CEST on March 30, which is
// 10:00Z and only 23 hours later. PT24H adds 24 real hours instead and reaches 11:00Z.
TEST(IcalSpan, DurationDaysAreCalendarDaysAndHoursAreExact) {
  const auto days = readOne(std::string(kBerlinZone) +
                            eventText("UID:a\r\nDTSTART;TZID=Europe/Berlin:20250329T120000\r\nDURATION:P1D\r\n"));
  const auto hours = readOne(std::string(kBerlinZone) +
                             eventText("UID:b\r\nDTSTART;TZID=Europe/Berlin:20250329T120000\r\nDURATION:PT24H\r\n"));
  ASSERT_EQ(days.occurrences.size(), 1u);
  ASSERT_EQ(hours.occurrences.size(), 1u);
  EXPECT_EQ(iso(days.occurrences[0].end), "2025-03-30T10:00:00Z");
  EXPECT_EQ(iso(hours.occurrences[0].end), "2025-03-30T11:00:00Z");
}

// An end before the start does not drop the event: it is listed, and its end is set to its start.
TEST(IcalSpan, EndBeforeStartGivesNoLength) {
  const auto c = readOne(eventText("UID:s\r\nDTSTART:20250610T090000Z\r\nDTEND:20250610T080000Z\r\n"));
  ASSERT_EQ(c.occurrences.size(), 1u);
  EXPECT_EQ(c.occurrences[0].end, c.occurrences[0].start);
}

// One all-day event read with New York as machine zone; start and end are the UTC instants of the
// local midnights that bound it.
struct AllDayCase {
  const char* name;
  // DTSTART and optional DTEND or DURATION lines, placed after the UID line of the event.
  std::string lines;
  const char* start;
  const char* end;
};

class IcalAllDay : public ::testing::TestWithParam<AllDayCase> {};

TEST_P(IcalAllDay, RunsFromLocalMidnightToLocalMidnight) {
  // New York is set so that each local midnight maps to a known instant: 04:00Z while summer time
  // holds, 05:00Z after it.
  ScopedTimeZone zone("America/New_York");
  const auto c = readOne(eventText("UID:d\r\n" + GetParam().lines));
  ASSERT_EQ(c.occurrences.size(), 1u);
  // The date-only start must set allDay, besides fixing the times checked below.
  EXPECT_TRUE(c.occurrences[0].allDay);
  EXPECT_EQ(iso(c.occurrences[0].start), GetParam().start);
  EXPECT_EQ(iso(c.occurrences[0].end), GetParam().end);
}

// In the autumn case, 2025-11-02 lasts 25 hours: it starts at midnight under -04:00, which is
// 04:00Z, and ends at midnight on the 3rd under -05:00, which is 05:00Z. An end date equal to the
// start gives one day, as a missing end does. P3D from June 10 ends at the midnight that begins
// the 13th.
INSTANTIATE_TEST_SUITE_P(IcalDates, IcalAllDay,
    ::testing::Values(
        AllDayCase{"EndIsExclusive", "DTSTART;VALUE=DATE:20250610\r\nDTEND;VALUE=DATE:20250612\r\n",
                   "2025-06-10T04:00:00Z", "2025-06-12T04:00:00Z"},
        AllDayCase{"MissingEndIsOneDay", "DTSTART;VALUE=DATE:20250610\r\n", "2025-06-10T04:00:00Z",
                   "2025-06-11T04:00:00Z"},
        AllDayCase{"DurationInDays", "DTSTART;VALUE=DATE:20250610\r\nDURATION:P3D\r\n", "2025-06-10T04:00:00Z",
                   "2025-06-13T04:00:00Z"},
        AllDayCase{"EndNotAfterStartIsOneDay", "DTSTART;VALUE=DATE:20250610\r\nDTEND;VALUE=DATE:20250610\r\n",
                   "2025-06-10T04:00:00Z", "2025-06-11T04:00:00Z"},
        AllDayCase{"DaySpanningTheAutumnChangeLastsToLocalMidnight",
                   "DTSTART;VALUE=DATE:20251102\r\nDTEND;VALUE=DATE:20251103\r\n", "2025-11-02T04:00:00Z",
                   "2025-11-03T05:00:00Z"}),
    [](const auto& info) { return std::string(info.param.name); });

// Weekly from Monday 2025-01-06 with COUNT=3 gives three dates inside the 2025 window, and each
// generated instance must be all-day, not only the first.
TEST(IcalAllDaySeries, EveryInstanceIsAllDay) {
  const auto c = readOne(eventText("UID:w\r\nDTSTART;VALUE=DATE:20250106\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n"));
  ASSERT_EQ(c.occurrences.size(), 3u);
  for (const auto& o : c.occurrences) EXPECT_TRUE(o.allDay);
}

// A zero-length event at 09:00 is listed for a window starting at 09:00, though it overlaps
// nothing. It is not listed for a window ending at 09:00, nor for one starting a second later: its
// start must lie in the half-open window.
TEST(IcalZeroLength, CountsWhenItsStartLiesInTheWindow) {
  // No DTEND or DURATION, so the instance has zero length, as the comparison of end with start
  // below confirms.
  const std::string body = eventText("UID:p\r\nDTSTART:20250610T090000Z\r\n");
  const auto atStart = readWindow(calendarText(body), "2025-06-10T09:00:00Z", "2025-06-10T10:00:00Z");
  const auto atEnd = readWindow(calendarText(body), "2025-06-10T08:00:00Z", "2025-06-10T09:00:00Z");
  const auto before = readWindow(calendarText(body), "2025-06-10T09:00:01Z", "2025-06-10T10:00:00Z");
  ASSERT_EQ(atStart.occurrences.size(), 1u);
  EXPECT_EQ(atStart.occurrences[0].end, atStart.occurrences[0].start);
  EXPECT_TRUE(atEnd.occurrences.empty());
  EXPECT_TRUE(before.occurrences.empty());
}

// A daily series from Monday 2025-01-06, 09:00 UTC, and `more` after it.
std::string series(const std::string& more, const std::string& masterExtra = "") {
  // The master lasts 30 minutes and has three instances, 6, 7 and 8 January at 09:00Z, which the
  // override tests replace, move or cancel. masterExtra goes inside the master event, and more
  // follows it as further events.
  return eventText("UID:s\r\nSUMMARY:Series\r\nDTSTART:20250106T090000Z\r\nDTEND:20250106T093000Z\r\n"
                   "RRULE:FREQ=DAILY;COUNT=3\r\n" + masterExtra) + more;
}

// Pairs each listed start with its title, writing "-" for an absent title, so that an absent title
// and an empty one stay distinguishable.
std::vector<std::pair<std::string, std::string>> startsAndTitles(const FileContents& c) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& o : c.occurrences) out.emplace_back(iso(o.start), o.texts->title.value_or("-"));
  return out;
}

using Listing = std::vector<std::pair<std::string, std::string>>;

// The RECURRENCE-ID names the 7 January instance by its original start. The override's own start,
// end and summary replace it, and the other two instances keep the master's.
TEST(IcalOverrides, ReplaceTheirInstanceWithTheirOwnTimeAndTexts) {
  const auto c = readOne(series(eventText("UID:s\r\nRECURRENCE-ID:20250107T090000Z\r\nSUMMARY:Moved\r\n"
                                          "DTSTART:20250107T140000Z\r\nDTEND:20250107T150000Z\r\n")));
  EXPECT_EQ(startsAndTitles(c), (Listing{{"2025-01-06T09:00:00Z", "Series"},
                                         {"2025-01-07T14:00:00Z", "Moved"},
                                         {"2025-01-08T09:00:00Z", "Series"}}));
}

// The first instance is moved to March 1, so a March window finds it though no instance of the
// series itself falls there.
TEST(IcalOverrides, MovedIntoTheWindowIsListed) {
  const auto c = readOne(series(eventText("UID:s\r\nRECURRENCE-ID:20250106T090000Z\r\nSUMMARY:Moved\r\n"
                                          "DTSTART:20250301T090000Z\r\nDTEND:20250301T100000Z\r\n")),
                         "2025-03-01T00:00:00Z", "2025-03-02T00:00:00Z");
  EXPECT_EQ(startsAndTitles(c), (Listing{{"2025-03-01T09:00:00Z", "Moved"}}));
}

// The 7 January window held the instance's original time, which no longer counts once the override
// moves it.
TEST(IcalOverrides, MovedOutOfTheWindowLeavesIt) {
  const auto c = readOne(series(eventText("UID:s\r\nRECURRENCE-ID:20250107T090000Z\r\nSUMMARY:Moved\r\n"
                                          "DTSTART:20250301T090000Z\r\nDTEND:20250301T100000Z\r\n")),
                         "2025-01-07T00:00:00Z", "2025-01-08T00:00:00Z");
  EXPECT_TRUE(c.occurrences.empty());
}

// STATUS:CANCELLED on an override drops only the instance it names.
TEST(IcalOverrides, CancelledInstanceIsLeftOut) {
  const auto c = readOne(series(eventText("UID:s\r\nRECURRENCE-ID:20250107T090000Z\r\nSTATUS:CANCELLED\r\n"
                                          "DTSTART:20250107T090000Z\r\nDTEND:20250107T093000Z\r\n")));
  EXPECT_EQ(startsAndTitles(c), (Listing{{"2025-01-06T09:00:00Z", "Series"}, {"2025-01-08T09:00:00Z", "Series"}}));
}

// A daily series of six from Monday 2025-01-06, 09:00 to 09:30 UTC, and overrides
// of some instances and the ones after them.
struct OnwardCase {
  // Used both as the test name and by PrintTo below.
  const char* name;
  std::string overrides;
  const char* from;
  const char* to;
  std::vector<std::string> listing;  // start, title and end of each
};

// Lets the test framework print a failing parameter by its name instead of dumping the struct's
// bytes.
void PrintTo(const OnwardCase& c, std::ostream* os) { *os << c.name; }

class IcalThisAndFuture : public ::testing::TestWithParam<OnwardCase> {};

TEST_P(IcalThisAndFuture, MovesTheLaterInstances) {
  const auto& c = GetParam();
  // Six daily instances, 6 to 11 January at 09:00Z, each 30 minutes long.
  const std::string master =
      eventText("UID:s\r\nSUMMARY:Series\r\nDTSTART:20250106T090000Z\r\nDTEND:20250106T093000Z\r\n"
                "RRULE:FREQ=DAILY;COUNT=6\r\n");
  // The overrides follow the master in the text, so a case can add several, in any order.
  const auto contents = readWindow(calendarText(master + c.overrides), c.from, c.to);
  std::vector<std::string> listing;
  // Each line joins start, title and end, so one comparison checks the shift of both ends and the
  // texts at once.
  for (const auto& o : contents.occurrences)
    listing.push_back(iso(o.start) + " " + o.texts->title.value_or("-") + " " + iso(o.end));
  EXPECT_EQ(listing, c.listing);
}

// Builds a THISANDFUTURE override of the instance at rid, moving it to start and end with the
// given title; extra adds lines such as STATUS.
std::string onward(const char* rid, const char* start, const char* end, const char* title,
                   const std::string& extra = "") {
  return eventText(std::string("UID:s\r\nRECURRENCE-ID;RANGE=THISANDFUTURE:") + rid + "\r\nSUMMARY:" + title +
                   "\r\nDTSTART:" + start + "\r\nDTEND:" + end + "\r\n" + extra);
}

// The move is the difference between the override's start and its RECURRENCE-ID, applied to every
// later instance. Moving 09:00 on the 8th to 11:00 shifts each later instance by two hours and
// gives them the override's one-hour length. Moving the 7th to the 9th shifts by two days, so the
// 10th's instance lands on the 12th. Of two ranged overrides, each rules from its own instance up
// to the next, whatever their order in the file. A single-instance override wins over a ranged
// one.
INSTANTIATE_TEST_SUITE_P(
    IcalOverrides, IcalThisAndFuture,
    ::testing::Values(
        OnwardCase{"EveryLaterInstanceMovesAndTakesLengthAndTexts",
                   onward("20250108T090000Z", "20250108T110000Z", "20250108T120000Z", "Later"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z",
                   {"2025-01-06T09:00:00Z Series 2025-01-06T09:30:00Z", "2025-01-07T09:00:00Z Series 2025-01-07T09:30:00Z",
                    "2025-01-08T11:00:00Z Later 2025-01-08T12:00:00Z", "2025-01-09T11:00:00Z Later 2025-01-09T12:00:00Z",
                    "2025-01-10T11:00:00Z Later 2025-01-10T12:00:00Z", "2025-01-11T11:00:00Z Later 2025-01-11T12:00:00Z"}},
        OnwardCase{"InstanceWithAnOverrideOfItsOwnKeepsIt",
                   onward("20250108T090000Z", "20250108T110000Z", "20250108T120000Z", "Later") +
                       eventText("UID:s\r\nRECURRENCE-ID:20250110T090000Z\r\nSUMMARY:Own\r\n"
                                 "DTSTART:20250110T150000Z\r\nDTEND:20250110T153000Z\r\n"),
                   "2025-01-09T00:00:00Z", "2025-01-12T00:00:00Z",
                   {"2025-01-09T11:00:00Z Later 2025-01-09T12:00:00Z", "2025-01-10T15:00:00Z Own 2025-01-10T15:30:00Z",
                    "2025-01-11T11:00:00Z Later 2025-01-11T12:00:00Z"}},
        OnwardCase{"EachRangedOverrideRulesFromItsOwnInstanceOn",
                   onward("20250110T090000Z", "20250110T080000Z", "20250110T081500Z", "Earlier") +
                       onward("20250107T090000Z", "20250107T110000Z", "20250107T120000Z", "Later"),
                   "2025-01-08T00:00:00Z", "2025-01-12T00:00:00Z",
                   {"2025-01-08T11:00:00Z Later 2025-01-08T12:00:00Z", "2025-01-09T11:00:00Z Later 2025-01-09T12:00:00Z",
                    "2025-01-10T08:00:00Z Earlier 2025-01-10T08:15:00Z",
                    "2025-01-11T08:00:00Z Earlier 2025-01-11T08:15:00Z"}},
        OnwardCase{"MovedIntoTheWindow",
                   onward("20250108T090000Z", "20250108T110000Z", "20250108T120000Z", "Later"),
                   "2025-01-11T10:30:00Z", "2025-01-11T12:00:00Z", {"2025-01-11T11:00:00Z Later 2025-01-11T12:00:00Z"}},
        OnwardCase{"MovedOutOfTheWindow",
                   onward("20250108T090000Z", "20250108T110000Z", "20250108T120000Z", "Later"),
                   "2025-01-11T09:00:00Z", "2025-01-11T09:30:00Z", {}},
        OnwardCase{"MovedDaysLaterIntoTheWindow",
                   onward("20250107T090000Z", "20250109T090000Z", "20250109T093000Z", "Later"),
                   "2025-01-12T00:00:00Z", "2025-01-13T00:00:00Z", {"2025-01-12T09:00:00Z Later 2025-01-12T09:30:00Z"}},
        OnwardCase{"CancelledFromThereOn",
                   onward("20250109T090000Z", "20250109T090000Z", "20250109T093000Z", "Gone", "STATUS:CANCELLED\r\n"),
                   "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z",
                   {"2025-01-06T09:00:00Z Series 2025-01-06T09:30:00Z", "2025-01-07T09:00:00Z Series 2025-01-07T09:30:00Z",
                    "2025-01-08T09:00:00Z Series 2025-01-08T09:30:00Z"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcalOverrides, ThisAndFutureMovesByWallClockTimeAcrossAChangeOfOffset) {
  // Daily at 10:00 in New York, from the 7th at 11:00; summer time begins on the 9th.
  const auto c = readOne(
      eventText("UID:s\r\nSUMMARY:Series\r\nDTSTART;TZID=America/New_York:20250306T100000\r\nDURATION:PT30M\r\n"
                "RRULE:FREQ=DAILY;COUNT=5\r\n") +
          eventText("UID:s\r\nRECURRENCE-ID;RANGE=THISANDFUTURE;TZID=America/New_York:20250307T100000\r\n"
                    "SUMMARY:Later\r\nDTSTART;TZID=America/New_York:20250307T110000\r\nDURATION:PT30M\r\n"),
      "2025-03-09T00:00:00Z", "2025-03-11T00:00:00Z");
  // 11:00 local under -04:00 on the 9th and 10th gives 15:00Z for both listed instances, each
  // titled by the override.
  EXPECT_EQ(startsAndTitles(c), (Listing{{"2025-03-09T15:00:00Z", "Later"}, {"2025-03-10T15:00:00Z", "Later"}}));
}

// A cancelled master hides its whole series, not only its first instance.
TEST(IcalOverrides, CancelledSeriesListsNothing) {
  EXPECT_TRUE(readOne(series("", "STATUS:CANCELLED\r\n")).occurrences.empty());
}

// The SEQUENCE 2 override comes first in the text and still wins over the SEQUENCE 1 override
// after it, so the order in the file does not decide.
TEST(IcalOverrides, LatestSequenceOfAnInstanceWins) {
  const auto c = readOne(series(
      eventText("UID:s\r\nRECURRENCE-ID:20250107T090000Z\r\nSEQUENCE:2\r\nSUMMARY:Second\r\n"
                "DTSTART:20250107T160000Z\r\n") +
      eventText("UID:s\r\nRECURRENCE-ID:20250107T090000Z\r\nSEQUENCE:1\r\nSUMMARY:First\r\n"
                "DTSTART:20250107T120000Z\r\n")));
  EXPECT_EQ(startsAndTitles(c), (Listing{{"2025-01-06T09:00:00Z", "Series"},
                                         {"2025-01-07T16:00:00Z", "Second"},
                                         {"2025-01-08T09:00:00Z", "Series"}}));
}

// The override gives only a start, so its end comes from the master's 30-minute length: 14:00 plus
// 30 minutes is 14:30Z.
TEST(IcalOverrides, WithoutAnEndKeepTheSeriesLength) {
  const auto c = readOne(series(eventText("UID:s\r\nRECURRENCE-ID:20250107T090000Z\r\nDTSTART:20250107T140000Z\r\n")));
  ASSERT_EQ(c.occurrences.size(), 3u);
  EXPECT_EQ(iso(c.occurrences[1].end), "2025-01-07T14:30:00Z");
}

// An override whose UID matches no master is listed as a single event at its own start.
TEST(IcalOverrides, WithoutTheirSeriesStillStand) {
  const auto c = readOne(eventText("UID:lonely\r\nRECURRENCE-ID:20250107T090000Z\r\nSUMMARY:Alone\r\n"
                                   "DTSTART:20250107T140000Z\r\nDTEND:20250107T150000Z\r\n"));
  EXPECT_EQ(startsAndTitles(c), (Listing{{"2025-01-07T14:00:00Z", "Alone"}}));
}

// A date-valued RECURRENCE-ID finds the 7 January instance of a date-only series. The moved
// instance, now on the 10th, is listed second with the override's title.
TEST(IcalOverrides, OfAnAllDaySeriesMatchByDate) {
  const auto c = readOne(eventText("UID:a\r\nSUMMARY:Day\r\nDTSTART;VALUE=DATE:20250106\r\nRRULE:FREQ=DAILY;COUNT=2\r\n") +
                         eventText("UID:a\r\nRECURRENCE-ID;VALUE=DATE:20250107\r\nSUMMARY:Other day\r\n"
                                   "DTSTART;VALUE=DATE:20250110\r\n"));
  ASSERT_EQ(c.occurrences.size(), 2u);
  EXPECT_EQ(c.occurrences[0].texts->title, "Day");
  EXPECT_EQ(c.occurrences[1].texts->title, "Other day");
}

// SEQUENCE 3 beats SEQUENCE 1 for the same UID without RECURRENCE-ID, so only one event is listed,
// though the older one starts earlier.
TEST(IcalRevisions, LatestSequenceOfAnEventWins) {
  const auto c = readOne(eventText("UID:e\r\nSEQUENCE:3\r\nSUMMARY:New\r\nDTSTART:20250610T100000Z\r\n") +
                         eventText("UID:e\r\nSEQUENCE:1\r\nSUMMARY:Old\r\nDTSTART:20250610T090000Z\r\n"));
  EXPECT_EQ(startsAndTitles(c), (Listing{{"2025-06-10T10:00:00Z", "New"}}));
}

TEST(IcalTexts, AreUnescapedAndSharedByTheInstancesOfAnEvent) {
  // The backslash escapes of comma, semicolon and newline are decoded in SUMMARY and DESCRIPTION,
  // while the URL and LOCATION stay as written.
  const auto c = readOne(eventText("UID:t@example.com\r\nDTSTART:20250106T090000Z\r\nRRULE:FREQ=DAILY;COUNT=2\r\n"
                                   "SUMMARY:Plan\\, review\\; ship\r\nLOCATION:Room 1\r\n"
                                   "DESCRIPTION:Line one\\nLine two\r\nURL:https://example.com/a?b=c\r\n"));
  // Two daily instances; both must carry equal texts built from the one event.
  ASSERT_EQ(c.occurrences.size(), 2u);
  EXPECT_EQ(c.occurrences[0].texts, c.occurrences[1].texts);
  const auto& t = *c.occurrences[0].texts;
  EXPECT_EQ(t.uid, "t@example.com");
  EXPECT_EQ(t.title, "Plan, review; ship");
  EXPECT_EQ(t.location, "Room 1");
  EXPECT_EQ(t.notes, "Line one\nLine two");
  EXPECT_EQ(t.url, "https://example.com/a?b=c");
}

// Checks one text field of a single event against an exact string, so kept spaces, undecoded
// backslashes and unfolded bytes all show.
struct ExactTextCase {
  const char* name;
  std::string lines;  // of the event
  // Pointer to the EventTexts member under test, applied with .* to the listed texts.
  std::optional<std::string> EventTexts::*field;
  std::string expected;
};

class IcalExactTexts : public ::testing::TestWithParam<ExactTextCase> {};

TEST_P(IcalExactTexts, AreWhatTheFileSays) {
  // The case's lines follow DTSTART, so each event has a start and is listed once in the 2025
  // window.
  const auto c = readOne(eventText("DTSTART:20250610T090000Z\r\n" + GetParam().lines));
  ASSERT_EQ(c.occurrences.size(), 1u);
  EXPECT_EQ((*c.occurrences[0].texts).*GetParam().field, GetParam().expected);
}

// Only a backslash followed by a backslash, semicolon, comma, n or N is decoded; any other
// backslash stays, as in the C:\temp path. Unfolding removes a line break and the one whitespace
// character after it, so "Weekly", CR CR LF, two spaces, "sync" keeps the second space and gives
// "Weekly sync". A fold may split a multibyte UTF-8 sequence, and its bytes are rejoined
// unchanged. A colon inside a quoted parameter value does not start the value.
INSTANTIATE_TEST_SUITE_P(
    IcalTexts, IcalExactTexts,
    ::testing::Values(
        ExactTextCase{"TrailingSpaceOfAGoogleTitle", "SUMMARY:Event#1 \r\n", &EventTexts::title, "Event#1 "},
        ExactTextCase{"LocationOfOneSpace", "LOCATION: \r\n", &EventTexts::location, " "},
        ExactTextCase{"LeadingSpaceOfAUid", "UID:  spaced uid\r\n", &EventTexts::uid, "  spaced uid"},
        ExactTextCase{"UndefinedEscapeKeptAsWritten", "SUMMARY:Meeting\\: Budget\r\n", &EventTexts::title,
                      "Meeting\\: Budget"},
        ExactTextCase{"WindowsPathKeptAsWritten", "LOCATION:C:\\temp\\Users\r\n", &EventTexts::location,
                      "C:\\temp\\Users"},
        ExactTextCase{"DefinedEscapesDecoded", "DESCRIPTION:a\\\\b\\;c\\,d\\Ne\\nf\r\n", &EventTexts::notes,
                      "a\\b;c,d\ne\nf"},
        ExactTextCase{"EscapedCommaOfAUrl", "URL:https://example.com/a\\,b\r\n", &EventTexts::url,
                      "https://example.com/a,b"},
        ExactTextCase{"FoldedInsideACharacter", "SUMMARY:Caf\xC3\r\n \xA9\r\n", &EventTexts::title,
                      "Caf\xC3\xA9"},
        ExactTextCase{"ParameterWithAColon", "LOCATION;ALTREP=\"http://x.example/a:b\":Room 1\r\n",
                      &EventTexts::location, "Room 1"},
        ExactTextCase{"FoldedAfterCrCrLf", "SUMMARY:Weekly\r\r\n  sync\r\r\n", &EventTexts::title, "Weekly sync"},
        ExactTextCase{"FoldedAfterALoneCr", "SUMMARY:Weekly\r  sync\r", &EventTexts::title, "Weekly sync"}),
    [](const auto& info) { return std::string(info.param.name); });

// An event with only DTSTART must leave every text absent, not empty, the uid included.
TEST(IcalTexts, MissingPropertiesStayAbsent) {
  const auto c = readOne(eventText("DTSTART:20250610T090000Z\r\n"));
  ASSERT_EQ(c.occurrences.size(), 1u);
  const auto& t = *c.occurrences[0].texts;
  EXPECT_FALSE(t.uid || t.title || t.location || t.notes || t.url);
}

// X-WR-CALNAME keeps its leading and trailing spaces and has its escaped comma decoded.
// X-APPLE-CALENDAR-COLOR is taken over COLOR when both appear, and COLOR alone still gives the
// colour.
TEST(IcalCalendarProperties, NameAndColourComeFromTheCalendar) {
  const auto named =
      readBoth(calendarText("", "X-WR-CALNAME: Team\\, Berlin \r\nX-APPLE-CALENDAR-COLOR:#33B679\r\nCOLOR:red\r\n"),
               {0, 1});
  EXPECT_EQ(named.calendarName, " Team, Berlin ");
  EXPECT_EQ(named.calendarColor, "#33B679");
  const auto colourOnly = readBoth(calendarText("", "COLOR:#102030\r\n"), {0, 1});
  EXPECT_FALSE(colourOnly.calendarName);
  EXPECT_EQ(colourOnly.calendarColor, "#102030");
}

struct CalendarNameCase {
  const char* name;
  std::string header;  // calendar properties
  // nullopt when the calendar has no usable name.
  std::optional<std::string> calendarName;
};

// Prints the case by name when a parameter is reported, as for OnwardCase.
void PrintTo(const CalendarNameCase& c, std::ostream* os) { *os << c.name; }

class IcalCalendarName : public ::testing::TestWithParam<CalendarNameCase> {};

TEST_P(IcalCalendarName, IsTheFilesOwn) {
  EXPECT_EQ(readCalendarText(calendarText("", GetParam().header).c_str(), {0, 1}).calendarName,
            GetParam().calendarName);
}

// X-WR-CALNAME, which clients wrote long before RFC 7986 named NAME, wins
// where a file has both, so that no title changes.
INSTANTIATE_TEST_SUITE_P(
    IcalCalendarProperties, IcalCalendarName,
    ::testing::Values(CalendarNameCase{"NamedByXWrCalname", "X-WR-CALNAME:Team\r\n", "Team"},
                      CalendarNameCase{"NamedByName", "NAME:Holidays in Germany\\, 2025 \r\n",
                                       "Holidays in Germany, 2025 "},
                      CalendarNameCase{"XWrCalnameWinsOverName", "NAME:Standard\r\nX-WR-CALNAME:Team\r\n", "Team"},
                      CalendarNameCase{"NameStandsInForAnEmptyXWrCalname", "X-WR-CALNAME:\r\nNAME:Standard\r\n",
                                       "Standard"},
                      CalendarNameCase{"FirstOfSeveralNames",
                                       "NAME;LANGUAGE=en:Holidays\r\nNAME;LANGUAGE=de:Feiertage\r\n", "Holidays"},
                      CalendarNameCase{"Unnamed", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Events without a start or with an unreadable DTSTART are dropped. A bad RRULE or DTEND leaves
// the event as one instance at its start. The other events are read whatever their neighbours
// hold.
TEST(IcalFaults, MalformedEventsAreSkippedAndTheOthersKept) {
  const auto c = readOne(eventText("UID:1\r\nSUMMARY:No start\r\n") +
                         eventText("UID:2\r\nSUMMARY:Bad date\r\nDTSTART:20251345T250000Z\r\n") +
                         eventText("UID:3\r\nSUMMARY:Good\r\nDTSTART:20250610T090000Z\r\n") +
                         eventText("UID:4\r\nSUMMARY:Bad rule\r\nDTSTART:20250611T090000Z\r\nRRULE:FREQ=SOMETIMES\r\n") +
                         eventText("UID:5\r\nSUMMARY:Bad end\r\nDTSTART:20250612T090000Z\r\nDTEND:garbage\r\n"));
  EXPECT_EQ(startsAndTitles(c), (Listing{{"2025-06-10T09:00:00Z", "Good"},
                                         {"2025-06-11T09:00:00Z", "Bad rule"},
                                         {"2025-06-12T09:00:00Z", "Bad end"}}));
}

// libical's own string reader takes time in the square of a line's length.
TEST(IcalFaults, MegabytesOnOneLineAreReadWhole) {
  // Four million bytes on one DESCRIPTION line must come back whole.
  const std::string notes(4'000'000, 'n');
  const auto c = readOne(eventText("UID:l\r\nDTSTART:20250610T090000Z\r\nDESCRIPTION:" + notes + "\r\n"));
  ASSERT_EQ(c.occurrences.size(), 1u);
  EXPECT_EQ(c.occurrences[0].texts->notes, notes);
}

// Text that holds no readable event; every case must yield no occurrences.
struct GarbageCase {
  const char* name;
  std::string text;
};

class IcalGarbage : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(IcalGarbage, GivesNothing) {
  // The window spans all of 2025, wide enough that any event these texts held would be listed.
  const auto c = readBoth(GetParam().text, {at("2025-01-01T00:00:00Z"), at("2026-01-01T00:00:00Z")});
  EXPECT_TRUE(c.occurrences.empty());
}

// Covers empty input, plain prose, bytes that are not text, END lines with no BEGIN, a calendar
// cut off inside DTSTART, and a calendar holding only a VTODO, which has a start but is not an
// event.
INSTANTIATE_TEST_SUITE_P(IcalFaults, IcalGarbage,
    ::testing::Values(GarbageCase{"Empty", ""}, GarbageCase{"Prose", "Dear diary, nothing happened.\n"},
                      GarbageCase{"Binary", std::string("\x89PNG\r\n\x1a\n\xff\xfe\x01", 11)},
                      GarbageCase{"EndBeforeBegin", "END:VCALENDAR\r\nEND:VEVENT\r\n"},
                      GarbageCase{"Truncated", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:2025"},
                      GarbageCase{"OnlyTodos", calendarText("BEGIN:VTODO\r\nDTSTART:20250610T090000Z\r\nEND:VTODO\r\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// A VEVENT with no VCALENDAR around it still yields its one occurrence in a window over its day.
TEST(IcalFaults, EventOutsideACalendarIsStillRead) {
  const auto c = readBoth(eventText("UID:b\r\nDTSTART:20250610T090000Z\r\n"),
                          {at("2025-06-10T00:00:00Z"), at("2025-06-11T00:00:00Z")});
  EXPECT_EQ(c.occurrences.size(), 1u);
}

}  // namespace
}  // namespace calpeek::ical
