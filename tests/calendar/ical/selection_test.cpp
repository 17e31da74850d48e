// What the file store leaves out for a listing must never change the
// listing: each calendar below is listed through the hint and again in full
// (a report asks for everything), and the replies must be the same bytes.
#include "calendar/ical/selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "calendar/ical/ical_store.h"
#include "events/listing.h"
#include "reply/emit.h"
#include "tests/calendar/ical/ical_test_support.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/support.h"

namespace calpeek {
namespace {

using namespace calpeek::ical::testing;
using testing::ScratchDir;

// 2025-06-10T09:30:00Z.
const Instant kNow = at("2025-06-10T09:30:00Z");

std::string event(const std::string& uid, const std::string& start, const std::string& extra = "",
                  const std::string& duration = "PT1H") {
  return eventText("UID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART" + start + "\r\nDURATION:" + duration +
                   "\r\n" + extra);
}

std::string many(const std::string& prefix, int count, const std::string& start, const std::string& extra = "",
                 const std::string& duration = "PT1H") {
  std::string events;
  for (int i = 0; i < count; ++i) events += event(prefix + std::to_string(i), start, extra, duration);
  return events;
}

struct SelectionCase {
  const char* name;
  std::function<void(ScratchDir&)> write;
  double hours = 24 * 365;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

const std::string kBerlin =
    "BEGIN:VTIMEZONE\r\nTZID:Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

class ListingSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ListingSelection, ReplyIsTheSameAsFromEverything) {
  const SelectionCase& c = GetParam();
  ScratchDir root;
  c.write(root);
  ScopedTimeZone zone("Europe/Berlin");
  IcalStore store(root.path());
  const Clock clock = [] { return kNow; };
  ListingReport report;
  const std::string everything = serialize(eventsReply(store, testing::linkPattern(), c.hours, clock, &report));
  const std::string selected = serialize(eventsReply(store, testing::linkPattern(), c.hours, clock));
  // The replies are long: the first difference is enough.
  const auto differ = std::mismatch(selected.begin(), selected.end(), everything.begin(), everything.end());
  EXPECT_TRUE(selected == everything) << "first difference at byte " << (differ.first - selected.begin()) << ": "
                                      << std::string(differ.first, std::min(differ.first + 120, selected.end()))
                                      << "\ninstead of: "
                                      << std::string(differ.second, std::min(differ.second + 120, everything.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Store, ListingSelection,
    ::testing::Values(
        // 400 series in one file, 400 in files of their own: the cap falls
        // on ties, which the listing breaks by the store's order.
        SelectionCase{"TiesAtTheCapInOneFile",
                      [](ScratchDir& r) {
                        r.write("work/all.ics", calendarText(many("daily-", 400, ":20250101T100000Z",
                                                                  "RRULE:FREQ=DAILY\r\n")));
                      }},
        SelectionCase{"TiesAtTheCapAcrossFiles",
                      [](ScratchDir& r) {
                        for (int i = 0; i < 400; ++i)
                          r.write("cal" + std::to_string(i % 3) + "/" + std::to_string(i) + ".ics",
                                  calendarText(event("weekly-" + std::to_string(i), ":20250103T100000Z",
                                                     "RRULE:FREQ=WEEKLY\r\n")));
                      }},
        // Events in progress start before now and come first; ended ones
        // and all-day ones never count.
        SelectionCase{"InProgressEndedAndAllDay",
                      [](ScratchDir& r) {
                        r.write("a/long.ics", calendarText(many("long-", 5, ":20250610T080000Z", "", "PT5H")));
                        r.write("a/ended.ics", calendarText(many("ended-", 400, ":20250610T070000Z")));
                        r.write("b/dates.ics", calendarText(many("day-", 400, ";VALUE=DATE:20250611",
                                                                 "RRULE:FREQ=DAILY\r\n", "P1D")));
                        r.write("c/hourly.ics",
                                calendarText(event("hourly", ":20250101T000000Z", "RRULE:FREQ=HOURLY\r\n")));
                      }},
        // An all-day series whose one override has a time: the override is
        // listed though the series is not expanded.
        SelectionCase{"TimedOverrideOfAnAllDaySeries",
                      [](ScratchDir& r) {
                        r.write("a/s.ics",
                                calendarText(event("s", ";VALUE=DATE:20250101", "RRULE:FREQ=DAILY\r\n", "P1D") +
                                             event("s", ":20250612T150000Z",
                                                   "RECURRENCE-ID;VALUE=DATE:20250612\r\n")));
                        r.write("b/hourly.ics",
                                calendarText(event("hourly", ":20250101T000000Z", "RRULE:FREQ=HOURLY\r\n")));
                      }},
        // A ranged override moves later instances of a series a week
        // earlier, among hundreds of others.
        SelectionCase{"ThisAndFutureMovesEarlier",
                      [](ScratchDir& r) {
                        r.write("a/moved.ics",
                                calendarText(event("m", ":20250101T120000Z", "RRULE:FREQ=DAILY\r\n") +
                                             event("m", ":20250703T120000Z",
                                                   "RECURRENCE-ID;RANGE=THISANDFUTURE:20250710T120000Z\r\n")));
                        r.write("b/many.ics", calendarText(many("d-", 300, ":20250101T110000Z",
                                                                "RRULE:FREQ=DAILY;INTERVAL=2\r\n")));
                      }},
        // Across a change of offset, in a zone of the file's own and the
        // system's.
        SelectionCase{"AcrossAChangeOfOffset",
                      [](ScratchDir& r) {
                        r.write("a/own.ics", calendarText(many("own-", 150, ";TZID=Berlin:20250101T100000",
                                                               "RRULE:FREQ=WEEKLY\r\n"),
                                                          kBerlin));
                        r.write("b/system.ics", calendarText(many("sys-", 150, ";TZID=Europe/Berlin:20250101T100000",
                                                                  "RRULE:FREQ=WEEKLY\r\n")));
                      },
                      24 * 365 * 2},
        // One file reached under two names is read once; it must count once.
        SelectionCase{"OneFileUnderTwoNames",
                      [](ScratchDir& r) {
                        r.write("a/x.ics", calendarText(many("x-", 200, ":20250101T100000Z",
                                                             "RRULE:FREQ=DAILY\r\n")));
                        r.symlink("x.ics", "a/y.ics");
                        r.write("b/later.ics", calendarText(many("later-", 200, ":20250101T110000Z",
                                                                 "RRULE:FREQ=DAILY\r\n")));
                      }},
        // UTC series with COUNT and UNTIL next to RDATEs and EXDATEs.
        SelectionCase{"CountsRdatesAndExdates",
                      [](ScratchDir& r) {
                        r.write("a/c.ics",
                                calendarText(many("count-", 200, ":20250610T120000Z",
                                                  "RRULE:FREQ=DAILY;COUNT=5\r\nEXDATE:20250611T120000Z\r\n"
                                                  "RDATE:20250610T110000Z,20250615T120000Z\r\n")));
                        r.write("b/u.ics", calendarText(many("until-", 200, ":20250610T100000Z",
                                                             "RRULE:FREQ=HOURLY;UNTIL=20250610T200000Z\r\n")));
                      },
                      48}),
    [](const auto& info) { return std::string(info.param.name); });

// The store builds no more than the listing can take: the cap and what
// ties with its last.
TEST(ListingSelection, StoreLeavesOutWhatCannotBeListed) {
  ScratchDir root;
  root.write("a/all.ics", calendarText(many("daily-", 400, ":20250101T100000Z", "RRULE:FREQ=DAILY\r\n")));
  root.write("b/one.ics", calendarText(event("single", ":20250611T100000Z")));
  IcalStore store(root.path());
  const ListingHint hint{kNow, 300, -1e12, 1e12};
  auto predicate = store.predicateForListing(kNow - 3600, kNow + 365 * 86400.0, hint);
  // Today at 10:00: 400 starts tie, so all of them stay; nothing later.
  EXPECT_EQ(store.eventsMatchingPredicate(*predicate).size(), 400u);
  auto full = store.predicateForEventsWithStartDate(kNow - 3600, kNow + 365 * 86400.0);
  EXPECT_GT(store.eventsMatchingPredicate(*full).size(), 100000u);
}

}  // namespace
}  // namespace calpeek
