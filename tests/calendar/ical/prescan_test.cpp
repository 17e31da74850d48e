/*
 * Checks a pre-scan that reads a calendar file's raw text and decides whether the file can be
 * skipped for a time window, giving the file's UIDs when it does. A table of small files pins down
 * which ones are skipped, and every skip is checked against a real parse, which must find no
 * occurrences and the same UIDs. A second table checks that the prefilter drops single far-off
 * events and records their UIDs, while a whole read still names every one of them. A random test
 * builds 3000 files from risky lines and windows and checks that each skip is safe.
 */
#include "calendar/ical/prescan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "calendar/ical/prefilter.h"
#include "tests/calendar/ical/ical_test_support.h"

namespace calpeek::ical {
namespace {

using namespace calpeek::ical::testing;

// A window of one day from 2025-06-10T00:00:00Z.
const Window kJune10{at("2025-06-10T00:00:00Z"), at("2025-06-11T00:00:00Z")};

// A set ignores order and repeats, so {"a", "a", "b"} and {"b", "a"} compare equal; the scan and
// the parse only need to agree on which UIDs exist.
std::set<std::string> uidsOf(const std::vector<std::string>& uids) { return {uids.begin(), uids.end()}; }

// What makes skipping safe: a skipped file holds nothing in the window, and
// its UIDs are those a parse finds.
void expectSkipIsSafe(const std::string& text, const Window& window) {
  const Prescan scan = prescan(text, window);
  // Only a skip makes a claim; a file that is not skipped is always parsed, so nothing more is
  // checked.
  if (!scan.skip) return;
  const FileContents parsed = readCalendarText(text.c_str(), window);
  // The text is streamed into the message so a failing random case shows the whole file.
  EXPECT_TRUE(parsed.occurrences.empty()) << text;
  EXPECT_EQ(uidsOf(scan.uids), uidsOf(parsed.uids)) << text;
}

// skip is the verdict the case expects from prescan for the window kJune10.
struct PrescanCase {
  const char* name;
  std::string text;
  bool skip;
};

// gtest prints this name on failure instead of dumping the text.
void PrintTo(const PrescanCase& c, std::ostream* os) { *os << c.name; }

class PrescanCases : public ::testing::TestWithParam<PrescanCase> {};

// Both the exact verdict and, through expectSkipIsSafe, its agreement with a parse are checked for
// every case.
TEST_P(PrescanCases, SkipsOnlyWhatIsPlainlyFarAway) {
  EXPECT_EQ(prescan(GetParam().text, kJune10).skip, GetParam().skip);
  expectSkipIsSafe(GetParam().text, kJune10);
}

// Wraps the given lines in one event with a fixed UID inside a calendar, so each case varies only
// the lines that matter.
std::string one(const std::string& lines) { return calendarText(eventText("UID:u@example.com\r\n" + lines)); }

// The first five cases lie plainly outside the one-day window and are skipped. The rest either may
// reach into it (a 10-day duration from 1 June, an end in July, any RRULE, RDATE or RECURRENCE-ID)
// or have a shape the scan declines, such as folded lines, two DTSTARTs, truncated text or a UID
// with parameters. WithinTheSlack shows a floating start on 12 June, a day past the window's end,
// that is still not skipped. The lambda turns each case name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    IcalPrescan, PrescanCases,
    ::testing::Values(
        PrescanCase{"MonthsBefore", one("DTSTART:20250101T090000Z\r\nDTEND:20250101T100000Z\r\n"), true},
        PrescanCase{"MonthsAfterInAZone",
                    calendarText(std::string(kBerlinZone) +
                                 eventText("UID:z\r\nDTSTART;TZID=Europe/Berlin:20251001T090000\r\nDURATION:PT1H\r\n")),
                    true},
        PrescanCase{"AllDayWeekAway", one("DTSTART;VALUE=DATE:20250601\r\n"), true},
        PrescanCase{"WithAlarmAndPeople",
                    one("DTSTART:20250101T090000Z\r\nATTENDEE;CN=\"A, B\":mailto:a@b\r\n BC\r\n"
                        "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"),
                    true},
        PrescanCase{"TodoBesideIsIgnored",
                    calendarText(eventText("UID:a\r\nDTSTART:20250101T090000Z\r\n") +
                                 "BEGIN:VTODO\r\nDUE:20250610T090000Z\r\nEND:VTODO\r\n"),
                    true},
        PrescanCase{"InTheWindow", one("DTSTART:20250610T090000Z\r\n"), false},
        PrescanCase{"WithinTheSlack", one("DTSTART:20250612T090000\r\n"), false},
        PrescanCase{"LongEventReachingIn", one("DTSTART:20250601T090000Z\r\nDURATION:P10D\r\n"), false},
        PrescanCase{"EndReachingIn", one("DTSTART:20250101T090000Z\r\nDTEND:20250701T090000Z\r\n"), false},
        PrescanCase{"Recurring", one("DTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY\r\n"), false},
        PrescanCase{"ExtraDates", one("DTSTART:20250101T090000Z\r\nRDATE:20250610T090000Z\r\n"), false},
        PrescanCase{"Override", one("DTSTART:20250101T090000Z\r\nRECURRENCE-ID:20250610T090000Z\r\n"), false},
        PrescanCase{"NoStart", one("SUMMARY:none\r\n"), false},
        PrescanCase{"TwoStarts", one("DTSTART:20250101T090000Z\r\nDTSTART:20250610T090000Z\r\n"), false},
        PrescanCase{"EndAndDuration", one("DTSTART:20250101T090000Z\r\nDTEND:20250101T100000Z\r\nDURATION:PT1H\r\n"),
                    false},
        PrescanCase{"FoldedStart", one("DTSTART:20250101\r\n T090000Z\r\n"), false},
        PrescanCase{"FoldedName", one("DTST\r\n ART:20250101T090000Z\r\n"), false},
        PrescanCase{"OddStart", one("DTSTART:2025-01-01\r\n"), false},
        PrescanCase{"NegativeDuration", one("DTSTART:20250101T090000Z\r\nDURATION:-PT1H\r\n"), false},
        PrescanCase{"Truncated", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20250101T090000Z\r\n", false},
        PrescanCase{"EventOutsideACalendar", eventText("DTSTART:20250101T090000Z\r\n"), false},
        PrescanCase{"UnknownComponent", calendarText("BEGIN:VPOLL\r\nEND:VPOLL\r\n"), false},
        PrescanCase{"LineWithoutColon", one("DTSTART:20250101T090000Z\r\nGARBAGE\r\n"), false},
        PrescanCase{"UidWithParameters", calendarText(eventText("UID;X=1:a\r\nDTSTART:20250101T090000Z\r\n")), false},
        PrescanCase{"NotICalendar", "Dear diary", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Escaped "a\,b " comes back as "a,b " with its trailing space kept. The folded "lo" and " ng"
// join to "long". The second "a,b " revision collapses in the set, and the empty UID is left out.
// Every start is in early January, so the file is skipped.
TEST(IcalPrescan, GivesTheUidsAParseGives) {
  const std::string text = calendarText(eventText("UID:a\\,b \r\nDTSTART:20250101T090000Z\r\n") +
                                        eventText("UID:lo\r\n ng\r\nDTSTART:20250102T090000Z\r\n") +
                                        eventText("UID:a\\,b \r\nDTSTART:20250103T090000Z\r\nSEQUENCE:2\r\n") +
                                        eventText("UID:\r\nDTSTART:20250104T090000Z\r\n"));
  const Prescan scan = prescan(text, kJune10);
  ASSERT_TRUE(scan.skip);
  EXPECT_EQ(uidsOf(scan.uids), (std::set<std::string>{"a,b ", "long"}));
  expectSkipIsSafe(text, kJune10);
}

// Far events dropped before a parse, as the prefilter drops them for
// libical and calpeek's own reader leaves them out.
struct DropCase {
  const char* name;
  std::string text;
  // Compared as a set, so the same UID dropped twice counts once.
  std::set<std::string> dropped;  // their UIDs
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class IcalDropFarEvents : public ::testing::TestWithParam<DropCase> {};

// The prefilter collects far events into kept.farEvents; the test keeps only those with a UID and
// compares that set with the case's.
TEST_P(IcalDropFarEvents, KeepsWhatMayReachTheWindowAndEveryUid) {
  const DropCase& c = GetParam();
  Prefiltered kept;
  // Built from the same bounds as kJune10, so the drops match the window the other tests use.
  const FarWindow around{kJune10.start, kJune10.end};
  prefilter(c.text, kept, &around);
  std::vector<std::string> dropped;
  // An event without a UID can still be dropped, but it adds nothing to the set.
  for (const FarEvent& e : kept.farEvents)
    if (e.uid) dropped.push_back(*e.uid);
  EXPECT_EQ(uidsOf(dropped), c.dropped);
  // Read whole, the file still names every UID it holds.
  const FileContents read = readBoth(c.text, kJune10);
  // Dropping an event before the parse must not lose its UID from the file's listing.
  for (const std::string& uid : c.dropped)
    EXPECT_NE(std::find(read.uids.begin(), read.uids.end(), uid), read.uids.end()) << uid;
}

// Starts on 1 January 2025, months before the window; a null uid leaves out the UID line.
std::string far(const char* uid, const std::string& more = "") {
  return eventText((uid ? std::string("UID:") + uid + "\r\n" : "") + "DTSTART:20250101T090000Z\r\n" + more);
}
// Starts on 10 June 2025 at 09:00Z, inside the window.
std::string near(const char* uid, const std::string& more = "") {
  return eventText((uid ? std::string("UID:") + uid + "\r\n" : "") + "DTSTART:20250610T090000Z\r\n" + more);
}

// FarRevisionsGoAsRevisions expects "a" dropped even though a near revision of "a" stays.
// SeriesAndOverridesStay and FoldedStartStays expect nothing dropped. In
// EventOutsideACalendarStays, far("b") comes after END:VCALENDAR, so only "a" goes.
INSTANTIATE_TEST_SUITE_P(
    IcalPrescan, IcalDropFarEvents,
    ::testing::Values(
        DropCase{"FarSinglesGoNearOnesStay", calendarText(far("a") + near("b") + far("c", "DURATION:PT1H\r\n")),
                 {"a", "c"}},
        DropCase{"EventsWithoutUidKeepTheirPlaces", calendarText(far(nullptr) + far("a") + near(nullptr)), {"a"}},
        DropCase{"FarRevisionsGoAsRevisions", calendarText(far("a", "SEQUENCE:1\r\n") + near("a") + far("b")),
                 {"a", "b"}},
        DropCase{"SeriesAndOverridesStay",
                 calendarText(far("s", "RRULE:FREQ=DAILY\r\n") + far("t", "RECURRENCE-ID:20250101T090000Z\r\n")),
                 {}},
        DropCase{"FoldedStartStays", calendarText(eventText("UID:f\r\nDTSTART:20250101\r\n T090000Z\r\n")), {}},
        DropCase{"EveryEventFar", calendarText(far("a") + far("b")), {"a", "b"}},
        DropCase{"EventOutsideACalendarStays", calendarText(far("a")) + far("b"), {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files put together at random from lines that matter to the pre-scan, in
// windows around them: whatever it skips, the parse finds nothing in.
TEST(IcalPrescan, NeverSkipsAnEventInTheWindow) {
  // Starts inside, just before and far from the window, in zones at both extremes of UTC offset,
  // plus ends, durations of days and weeks, a rule, UIDs and an alarm. Picking with repeats also
  // yields events with two DTSTARTs or no start at all.
  const std::vector<std::string> parts = {
      "DTSTART:20250610T090000Z\r\n", "DTSTART:20250607T230000\r\n", "DTSTART;VALUE=DATE:20250606\r\n",
      "DTSTART;TZID=Pacific/Kiritimati:20250607T010000\r\n", "DTSTART;TZID=Etc/GMT+12:20250613T230000\r\n",
      "DTEND:20250609T000000Z\r\n", "DTEND;VALUE=DATE:20250614\r\n", "DURATION:P3D\r\n", "DURATION:PT70H\r\n",
      "DURATION:P1W\r\n", "RRULE:FREQ=WEEKLY\r\n", "UID:x\r\n", "UID:y\r\n", "SUMMARY:s\r\n",
      "BEGIN:VALARM\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n", "DTSTART:20250101T000000Z\r\n", "DTSTART:20251231T000000\r\n"};
  // A fixed seed makes every run build the same files, so a failure can be repeated.
  std::mt19937 random(20250610);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    // Each file gets 1 to 3 events, and each event 1 to 4 parts.
    const int events = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < events; ++e) {
      std::string lines;
      const int count = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < count; ++i) lines += parts[random() % parts.size()];
      body += eventText(lines);
    }
    // The window starts within 20 days after 1 June and lasts 0 to just under 3 days; a zero
    // length comes up when the draw is a multiple of 3 × 86400.
    const Instant from = at("2025-06-01T00:00:00Z") + static_cast<double>(random() % (20 * 86400));
    const Window window{from, from + static_cast<double>(random() % (3 * 86400))};
    expectSkipIsSafe(calendarText(body), window);
  }
}

}  // namespace
}  // namespace calpeek::ical
