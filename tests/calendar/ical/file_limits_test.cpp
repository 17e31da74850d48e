// What reading one file may cost, and what a file left out of the parse
// still counts for.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "calendar/ical/budget.h"
#include "calendar/ical/ical_file.h"
#include "calendar/ical/prefilter.h"
#include "tests/calendar/ical/ical_test_support.h"

namespace calpeek::ical {
namespace {

using namespace calpeek::ical::testing;

std::string repeated(const std::string& unit, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += unit;
  return s;
}

std::string daily(const std::string& uid) {
  return eventText("UID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY\r\n");
}

// Budgets to be run out of: a few steps, occurrences or bytes, no reserve.
constexpr BudgetRules kGenerous{};
constexpr BudgetRules kFewSteps{{2, 1000, 1000}, {}, {}, {}};
constexpr BudgetRules kFewOccurrences{{1000, 10, 1000}, {}, {}, {}};
constexpr BudgetRules kFewBytes{{1000, 1000, 10}, {}, {}, {}};
constexpr BudgetRules kSomeSteps{{1000, 1000, 1000}, {}, {}, {}};

struct LimitCase {
  const char* name;
  std::string text;
  BudgetRules rules;
  std::vector<std::string> starts;      // in the window 2025-06-10 to 2025-06-13
  std::optional<Reason> reason;         // said of the file
  std::string about = "";               // in that note
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class IcalFileLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(IcalFileLimits, ListWhatThereIsMeansForAndSaySo) {
  const LimitCase& c = GetParam();
  ScopedTimeZone zone("UTC");
  // calpeek's own reader, where it takes the file, is held to the same.
  for (const Engine engine : {Engine::libical, Engine::automatic}) {
    SCOPED_TRACE(engine == Engine::libical ? "libical" : "automatic");
    QueryBudget query(c.rules);
    Budget budget(c.text.size(), query);
    const FileContents contents =
        readCalendarText(c.text.c_str(), {at("2025-06-10T00:00:00Z"), at("2025-06-13T00:00:00Z")}, budget, engine);
    EXPECT_EQ(startsOf(contents), c.starts);
    const auto& notes = contents.notes.all();
    const bool said = std::any_of(notes.begin(), notes.end(), [&](const Note& n) {
      return c.reason && n.reason == *c.reason && n.detail.find(c.about) != std::string::npos;
    });
    EXPECT_EQ(said, c.reason.has_value());
    EXPECT_EQ(budget.refused(), c.reason == Reason::overBudget);
  }
}

const std::vector<std::string> kThreeDays = {"2025-06-10T09:00:00Z", "2025-06-11T09:00:00Z", "2025-06-12T09:00:00Z"};

INSTANTIATE_TEST_SUITE_P(
    IcalLimits, IcalFileLimits,
    ::testing::Values(
        // libical frees nested components by recursion.
        LimitCase{"NestingTooDeepIsLeftOut",
                  calendarText(repeated("BEGIN:X\r\n", 300'000) + repeated("END:X\r\n", 300'000) + daily("a")),
                  kGenerous, kThreeDays, Reason::nestedTooDeep},
        // Dropped whole, however deep, by the prefilter and by calpeek's own
        // reader, which reads the event itself.
        LimitCase{"NestingInsideAnAlarmGoesWithIt",
                  calendarText(eventText("UID:a\r\nSUMMARY:a\r\nDTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY\r\n"
                                         "BEGIN:VALARM\r\n" +
                                         repeated("BEGIN:X\r\n", 300'000) + repeated("END:X\r\n", 300'000) +
                                         "END:VALARM\r\n")),
                  kGenerous, kThreeDays, std::nullopt},
        LimitCase{"WithinTheBudgetEverythingIsRead", calendarText(daily("a") + daily("b")), kGenerous,
                  {kThreeDays[0], kThreeDays[0], kThreeDays[1], kThreeDays[1], kThreeDays[2], kThreeDays[2]},
                  std::nullopt},
        LimitCase{"RulesPastTheStepsAreNotWalked", calendarText(daily("a") + daily("b")), kFewSteps, kThreeDays,
                  Reason::overBudget, "\"b\""},
        // DTSTART is found twice, as itself and by the rule, and paid for
        // twice until the second is dropped.
        LimitCase{"OccurrencesPastTheirNumberAreNotKept",
                  calendarText(eventText("UID:h\r\nDTSTART:20250610T000000Z\r\nRRULE:FREQ=HOURLY\r\n")),
                  kFewOccurrences,
                  {"2025-06-10T00:00:00Z", "2025-06-10T01:00:00Z", "2025-06-10T02:00:00Z", "2025-06-10T03:00:00Z",
                   "2025-06-10T04:00:00Z", "2025-06-10T05:00:00Z", "2025-06-10T06:00:00Z", "2025-06-10T07:00:00Z",
                   "2025-06-10T08:00:00Z"},
                  Reason::overBudget, "(UID h)"},
        LimitCase{"TextsPastTheirBytesAreNotKept",
                  calendarText(eventText("UID:t\r\nDTSTART:20250610T090000Z\r\nSUMMARY:" + std::string(100, 't') +
                                         "\r\n")),
                  kFewBytes, {}, Reason::overBudget, "(UID t)"},
        // Its changes from year 1 on would cost libical more than the file
        // has: times in it are read as floating.
        LimitCase{"ZonePastTheStepsIsNotUsed",
                  calendarText("BEGIN:VTIMEZONE\r\nTZID:Old\r\nBEGIN:STANDARD\r\nDTSTART:00010101T000000\r\n"
                               "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nTZOFFSETFROM:+0200\r\n"
                               "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:00010101T000000\r\n"
                               "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nTZOFFSETFROM:+0100\r\n"
                               "TZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n" +
                               eventText("UID:z\r\nDTSTART;TZID=Old:20250610T090000\r\n")),
                  kSomeSteps, {"2025-06-10T09:00:00Z"}, Reason::overBudget, "TZID \"Old\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Single events far from the window are left out before libical parses them;
// they still count where the file's revisions and places do.
struct FarCase {
  const char* name;
  std::string body;
  std::size_t leftOut;  // by the prefilter
  std::vector<std::pair<std::string, std::string>> listed;  // start and title
};

void PrintTo(const FarCase& c, std::ostream* os) { *os << c.name; }

class IcalFarEvents : public ::testing::TestWithParam<FarCase> {};

std::string single(const std::string& lines) { return eventText(lines + "DURATION:PT1H\r\n"); }

TEST_P(IcalFarEvents, CountAsTheyWouldParsed) {
  const FarCase& c = GetParam();
  const std::string text = calendarText(c.body);
  const Window window{at("2025-06-10T00:00:00Z"), at("2025-06-11T00:00:00Z")};
  Prefiltered kept;
  const FarWindow far{window.start, window.end};
  prefilter(text, kept, &far);
  EXPECT_EQ(kept.farEvents.size(), c.leftOut);
  const FileContents contents = readBoth(text, window);
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& o : contents.occurrences) listed.emplace_back(iso(o.start), o.texts->title.value_or("-"));
  EXPECT_EQ(listed, c.listed);
}

INSTANTIATE_TEST_SUITE_P(
    IcalFar, IcalFarEvents,
    ::testing::Values(
        FarCase{"FarOnesAreLeftOut",
                single("UID:a\r\nSUMMARY:Last year\r\nDTSTART:20240610T090000Z\r\n") +
                    single("UID:b\r\nSUMMARY:Today\r\nDTSTART:20250610T090000Z\r\n") +
                    single("UID:c\r\nSUMMARY:Next year\r\nDTSTART;VALUE=DATE:20260610\r\n"),
                2, {{"2025-06-10T09:00:00Z", "Today"}}},
        FarCase{"AFarLaterRevisionStillHidesANearOne",
                single("UID:e\r\nSEQUENCE:3\r\nSUMMARY:Moved away\r\nDTSTART:20260610T090000Z\r\n") +
                    single("UID:e\r\nSEQUENCE:1\r\nSUMMARY:Old\r\nDTSTART:20250610T090000Z\r\n"),
                1, {}},
        FarCase{"ANearLaterRevisionWins",
                single("UID:e\r\nSEQUENCE:1\r\nSUMMARY:Old\r\nDTSTART:20260610T090000Z\r\n") +
                    single("UID:e\r\nSEQUENCE:2\r\nSUMMARY:Moved here\r\nDTSTART:20250610T090000Z\r\n"),
                1, {{"2025-06-10T09:00:00Z", "Moved here"}}},
        // An override of it needs the event itself.
        FarCase{"AnOverriddenOneIsRead",
                single("UID:o\r\nSUMMARY:Planned\r\nDTSTART:20260610T090000Z\r\n") +
                    single("UID:o\r\nRECURRENCE-ID:20260610T090000Z\r\nSUMMARY:Brought forward\r\n"
                           "DTSTART:20250610T090000Z\r\n"),
                0, {{"2025-06-10T09:00:00Z", "Brought forward"}}},
        // Where a parse could read the nesting otherwise, nothing is left out.
        FarCase{"NothingIsLeftOutOfAFileNestedAmiss",
                single("UID:a\r\nSUMMARY:Last year\r\nDTSTART:20240610T090000Z\r\n") + "END:VTODO\r\n" +
                    single("UID:b\r\nSUMMARY:Today\r\nDTSTART:20250610T090000Z\r\n"),
                0, {{"2025-06-10T09:00:00Z", "Today"}}},
        FarCase{"NothingIsLeftOutBesideABeginWithoutAName",
                single("UID:a\r\nSUMMARY:Last year\r\nDTSTART:20240610T090000Z\r\n") + "BEGIN\r\n" +
                    single("UID:b\r\nSUMMARY:Today\r\nDTSTART:20250610T090000Z\r\n"),
                0, {{"2025-06-10T09:00:00Z", "Today"}}},
        FarCase{"OneThatRecursIsRead",
                single("UID:r\r\nSUMMARY:Weekly\r\nDTSTART:20250603T090000Z\r\nRRULE:FREQ=WEEKLY\r\n"), 0,
                {{"2025-06-10T09:00:00Z", "Weekly"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An event without a UID is named by its place among the file's events.
TEST(IcalFar, EventsLeftOutKeepTheirPlaces) {
  const auto c = readBoth(calendarText(single("SUMMARY:Far\r\nDTSTART:20240610T090000Z\r\n") +
                                       single("SUMMARY:Near\r\nDTSTART:20250610T090000Z\r\n")),
                          {at("2025-06-10T00:00:00Z"), at("2025-06-11T00:00:00Z")});
  ASSERT_EQ(c.occurrences.size(), 1u);
  EXPECT_EQ(c.occurrences[0].texts->item, 1u);
}

TEST(IcalFar, UidsOfEventsLeftOutAreStillKnown) {
  const auto c = readBoth(calendarText(single("UID:far\r\nDTSTART:20240610T090000Z\r\n") +
                                       single("UID:near\r\nDTSTART:20250610T090000Z\r\n")),
                          {at("2025-06-10T00:00:00Z"), at("2025-06-11T00:00:00Z")});
  std::vector<std::string> uids = c.uids;
  std::sort(uids.begin(), uids.end());
  EXPECT_EQ(uids, (std::vector<std::string>{"far", "near"}));
}

}  // namespace
}  // namespace calpeek::ical
