/*
 * Checks eventsReply, which asks a MemoryStore for its authorization, reads the clock, queries a
 * window and builds the reply that emit writes as JSON. The ListingTest fixture holds a store with
 * full access and one "Work" calendar. Its add and titled methods put events into the store in
 * order, and list captures the single output line and parses it. The tests pin which store calls
 * happen, the window asked for, which events survive and in what order, the cap at 300, and how a
 * ListingReport names the events each rule dropped without changing the reply.
 */
#include "events/listing.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "reply/emit.h"
#include "tests/support/support.h"

namespace calpeek {
namespace {

using nlohmann::json;

constexpr Instant kNow = 1'717'405'200;  // 2024-06-03T09:00:00Z

class ListingTest : public ::testing::Test {
 protected:
  // Full access is the default, so every test lists events unless it changes the code.
  ListingTest() { store.authorizationCode = authorization::kFullAccess; }

  // Each event belongs to the fixture's one calendar and is appended to the store. The store's
  // order is what the tie tests rely on.
  std::shared_ptr<MemoryEvent> add(std::string id, Instant start, Instant end, bool allDay = false) {
    auto event = makeMemoryEvent(std::move(id), start, end, calendar);
    event->allDay = allDay;
    store.events.push_back(event);
    return event;
  }

  // The clock lambda counts its reads and always answers kNow. The output must contain exactly one
  // line feed, at its very end, so the reply is a single line.
  json list(double hours = 24) {
    int clockReads = 0;
    const auto out = testing::captureOutput([&](int fd) {
      emit(eventsReply(store, testing::linkPattern(), hours, [&] { ++clockReads; return kNow; }), fd);
    });
    lastClockReads = clockReads;
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    return json::parse(out);
  }

  // Only the text before the first '|' of each reply id is kept, so it can be compared with the id
  // given to add. An id without '|' is kept whole, because find gives npos.
  std::vector<std::string> ids(double hours = 24) {
    std::vector<std::string> result;
    const auto reply = list(hours);
    for (const auto& r : reply["events"]) {
      const std::string id = r["id"];
      result.push_back(id.substr(0, id.find('|')));
    }
    return result;
  }

  MemoryStore store;
  std::shared_ptr<MemoryCalendar> calendar = testing::makeCalendar("Work");

 public:
  // An event whose id and title are both `title`.
  std::shared_ptr<MemoryEvent> titled(std::string title, Instant start, Instant end, bool allDay = false) {
    auto event = add(title, start, end, allDay);
    event->titleText = std::move(title);
    return event;
  }

 protected:
  // Stays -1 until list has run.
  int lastClockReads = -1;
};

// Every code other than 3, including the unknown 5 and -1, gives an empty events array under its
// status name. Authorization is asked twice, while the clock, the predicate and the query are
// never touched.
TEST_F(ListingTest, WithoutAccessNothingIsAsked) {
  add("A", kNow, kNow + 60);
  for (const auto& [code, name] : std::vector<std::pair<std::int64_t, std::string>>{
           {0, "notDetermined"}, {1, "restricted"}, {2, "denied"}, {4, "writeOnly"}, {5, "unknown"}, {-1, "unknown"}}) {
    store.authorizationCode = code;
    store.statusQueries = 0;
    EXPECT_EQ(list(), json({{"status", name}, {"events", json::array()}})) << code;
    EXPECT_EQ(store.statusQueries, 2) << "the name is asked afresh";
    EXPECT_EQ(lastClockReads, 0);
    EXPECT_EQ(store.predicateCalls + store.queryCalls, 0);
  }
}

// Code 3 is named "authorized". Even with nothing stored, the store is asked exactly once for its
// status, a predicate and a query, and the clock is read once.
TEST_F(ListingTest, AuthorizedWithNothingToListStillHasBothKeys) {
  EXPECT_EQ(list(), json({{"status", "authorized"}, {"events", json::array()}}));
  EXPECT_EQ(lastClockReads, 1);
  EXPECT_EQ(store.statusQueries, 1);
  EXPECT_EQ(store.predicateCalls, 1);
  EXPECT_EQ(store.queryCalls, 1);
}

// The window starts at now minus 3600 and ends at now plus hours times 3600: 1.5 hours gives kNow
// + 5400. Negative hours give an end before the start, and that window is still what the store
// receives.
TEST_F(ListingTest, WindowRunsFromAnHourAgoToHoursAhead) {
  const std::pair<double, double> cases[] = {{24, kNow + 86400}, {1.5, kNow + 5400}, {0, kNow},
                                             {-2, kNow - 7200}};
  for (const auto& [hours, end] : cases) {
    list(hours);
    EXPECT_EQ(store.lastWindow, std::make_pair(kNow - 3600, end)) << hours;
  }
}

// endsNow is dropped because an end equal to now counts as ended, and the all-day event is dropped
// although it is in progress. With filterByWindow off, the store's answer also includes the event
// 400 days out, and it is listed.
TEST_F(ListingTest, KeepsTimedEventsThatHaveNotEnded) {
  add("allDayInProgress", kNow - 3600, kNow + 3600, true);
  add("endsNow", kNow - 1800, kNow);
  add("endsJustAfterNow", kNow - 1800, kNow + 0.001);
  add("startedLongAgo", kNow - 86400 * 30, kNow + 60);
  store.filterByWindow = false;  // the store alone decides what the window holds
  add("beyondTheWindow", kNow + 86400 * 400, kNow + 86400 * 401);
  EXPECT_EQ(ids(), (std::vector<std::string>{"startedLongAgo", "endsJustAfterNow", "beyondTheWindow"}));
}

// The all-day rule comes first, so an event without an end is dropped under that rule and its
// missing end never matters.
TEST_F(ListingTest, AllDayEventsAreDroppedBeforeTheirEndIsRead) {
  auto allDay = add("allDay", kNow, kNow + 86400, true);
  allDay->end.reset();  // would be left out for that reason too, but must not even matter
  EXPECT_TRUE(ids().empty());
}

// tieFirst and tieSecond both start at kNow + 600; the sort is stable, so the store's order
// decides between them.
TEST_F(ListingTest, SortsByStartAndKeepsStoreOrderForTies) {
  add("late", kNow + 7200, kNow + 9000);
  add("tieFirst", kNow + 600, kNow + 1200);
  add("early", kNow - 600, kNow + 60);
  add("tieSecond", kNow + 600, kNow + 700);
  EXPECT_EQ(ids(), (std::vector<std::string>{"early", "tieFirst", "tieSecond", "late"}));
}

// e300 is stored first and tieAtTheCut last. tieAtTheCut shares e299's start but comes later, so
// the stable sort puts it at index 300, and the cap drops it together with e300.
TEST_F(ListingTest, CapKeepsTheEarliestThreeHundred) {
  // 301 events in reverse order, with a tie at the cut.
  for (int i = 300; i >= 0; --i) add("e" + std::to_string(i), kNow + i * 60, kNow + i * 60 + 30);
  add("tieAtTheCut", kNow + 299 * 60, kNow + 299 * 60 + 30);
  const auto listed = ids();
  ASSERT_EQ(listed.size(), 300u);
  EXPECT_EQ(listed.front(), "e0");
  EXPECT_EQ(listed[298], "e298");
  EXPECT_EQ(listed[299], "e299");  // before the tie, which came later in the store's answer

  // What remains is the first 300 stored, e300 down to e1; exactly 300 events all fit under the
  // cap.
  store.events.resize(300);
  EXPECT_EQ(ids().size(), 300u);
}

// Only the 300 earliest starts have their details read; events from e300 onward never do. Sorting
// and cutting therefore happen before the details are read.
TEST_F(ListingTest, OnlyKeptEventsHaveTheirDetailsRead) {
  std::vector<std::shared_ptr<MemoryEvent>> events;
  for (int i = 0; i < 1000; ++i) events.push_back(add("e" + std::to_string(i), kNow + i, kNow + i + 60));
  ASSERT_EQ(list()["events"].size(), 300u);
  for (int i = 0; i < 1000; ++i) {
    if (i < 300)
      EXPECT_GT(events[i]->detailReads, 0) << i;
    else
      EXPECT_EQ(events[i]->detailReads, 0) << i;
  }
}

// Each bad event is dropped on its own: a missing or NaN time, an infinite end, an end too far out
// for any date text, no calendar, or a null entry. The good event still makes it into the reply.
TEST_F(ListingTest, EventsTheStoreCannotDescribeAreLeftOutWithoutCostingOthers) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  store.filterByWindow = false;
  add("noStart", kNow, kNow + 60)->start.reset();
  add("noEnd", kNow, kNow + 60)->end.reset();
  add("nanStart", kNaN, kNow + 60);
  add("nanEnd", kNow, kNaN);
  add("infiniteEnd", kNow, kInf);
  add("endBeyondAnyYear", kNow, 1e300);
  add("noCalendar", kNow, kNow + 60)->cal.reset();
  store.events.push_back(nullptr);
  add("good", kNow + 1, kNow + 60);
  EXPECT_EQ(ids(), (std::vector<std::string>{"good"}));
}

// The ten events without a calendar start earliest. All 300 good ones are still listed, so these
// events are dropped before the cap counts and take no places under it.
TEST_F(ListingTest, EventsWithoutCalendarDoNotShrinkAFullReply) {
  for (int i = 0; i < 10; ++i) add("bad" + std::to_string(i), kNow + i, kNow + 60)->cal.reset();
  for (int i = 0; i < 300; ++i) add("good" + std::to_string(i), kNow + 5 + i, kNow + 600);
  const auto listed = ids();
  ASSERT_EQ(listed.size(), 300u);
  EXPECT_EQ(listed.front(), "good0");
  EXPECT_EQ(listed.back(), "good299");
}

// What the listing's own rules leave out, named for calpeek-doctor; the
// reply stays what it is without a report.
struct DroppedCase {
  const char* name;
  std::function<void(ListingTest&)> add;  // besides one event that is listed
  ListingReport::Rule rule;
  std::size_t count;
  std::string firstTitle;  // the first named event
};

void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }

// The fixture is combined with the parameter, so each case's lambda can call titled on the running
// test; titled is public for that reason.
class ListingReportTest : public ListingTest, public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(ListingReportTest, NamesWhatTheRulesLeftOut) {
  const DroppedCase& c = GetParam();
  store.filterByWindow = false;
  titled("Listed", kNow, kNow + 60);
  c.add(*this);
  // The reply is built once without a report and once with one, and both must serialise the same,
  // so the report only observes.
  const std::string plain = serialize(eventsReply(store, testing::linkPattern(), 24, [] { return kNow; }));
  ListingReport report;
  const ReplyMap reply = eventsReply(store, testing::linkPattern(), 24, [] { return kNow; }, &report);
  EXPECT_EQ(serialize(reply), plain);
  // All dropped events fall under the case's one rule, at most kNamedPerRule of them are named,
  // and an event dropped for having no calendar is named with an empty calendar.
  EXPECT_EQ(report.count(c.rule), c.count);
  EXPECT_EQ(report.total(), c.count) << "no other rule dropped anything";
  ASSERT_FALSE(report.named.empty());
  EXPECT_LE(report.named.size(), ListingReport::kNamedPerRule);
  EXPECT_EQ(report.named.front().rule, c.rule);
  EXPECT_EQ(report.named.front().title, c.firstTitle);
  EXPECT_EQ(report.named.front().calendar, c.rule == ListingReport::Rule::noCalendar ? "" : "Work");
}

// In BeyondTheCap, "Listed" at kNow plus e1 to e299 fill the 300 places, which leaves e300 to e310
// dropped: 11 events, the first named being e300. EndedAtNow is dropped under ended because its
// end equals kNow.
INSTANTIATE_TEST_SUITE_P(
    Rules, ListingReportTest,
    ::testing::Values(
        DroppedCase{"AllDay", [](ListingTest& t) { t.titled("Holiday", kNow, kNow + 86400, true); },
                    ListingReport::Rule::allDay, 1, "Holiday"},
        DroppedCase{"EndedAtNow", [](ListingTest& t) { t.titled("Stand-up", kNow - 900, kNow); },
                    ListingReport::Rule::ended, 1, "Stand-up"},
        DroppedCase{"NoStart", [](ListingTest& t) { t.titled("Somewhen", kNow, kNow + 60)->start.reset(); },
                    ListingReport::Rule::noTimes, 1, "Somewhen"},
        DroppedCase{"EndBeyondAnyYear", [](ListingTest& t) { t.titled("Forever", kNow, 1e300); },
                    ListingReport::Rule::noTimes, 1, "Forever"},
        DroppedCase{"NoCalendar", [](ListingTest& t) { t.titled("Stray", kNow, kNow + 60)->cal.reset(); },
                    ListingReport::Rule::noCalendar, 1, "Stray"},
        DroppedCase{"BeyondTheCap",
                    [](ListingTest& t) {
                      // In reverse order: those named are the first to start.
                      for (int i = 310; i >= 1; --i)
                        t.titled("e" + std::to_string(i), kNow + i, kNow + 600);
                    },
                    ListingReport::Rule::beyondCap, 11, "e300"}),
    [](const auto& info) { return std::string(info.param.name); });

// Red components give #ff0000, as hexColor gives for the calendar, and the event's URL passes into
// the record as its link.
TEST_F(ListingTest, RecordsCarryLinksAndColours) {
  calendar->components = std::vector{1.0, 0.0, 0.0, 1.0};
  auto event = add("A", kNow, kNow + 1800);
  event->titleText = "Stand-up";
  event->url = "https://zoom.us/j/1";
  const auto reply = list();
  EXPECT_EQ(reply["events"][0]["color"], "#ff0000");
  EXPECT_EQ(reply["events"][0]["link"], "https://zoom.us/j/1");
}

}  // namespace
}  // namespace calpeek
