/*
 * Checks that eventRecord, serialized and parsed back, gives each event string keys id, title,
 * start, end and calendar, and adds color, link and location only when the event supplies them.
 * Every test goes through record(), so each one checks the same path that real replies take.
 */
#include "events/record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reply/emit.h"
#include "tests/support/support.h"

namespace calpeek {
namespace {

using nlohmann::json;

constexpr Instant kJune3At9 = 1'717'405'200;  // 2024-06-03T09:00:00Z

// Parsing the serialized text lets the tests compare JSON values, so neither key order nor spacing
// matters.
json record(const Event& event) {
  return json::parse(serialize(eventRecord(event, DateFormatter{}, testing::linkPattern())));
}

TEST(EventRecord, MinimalEventHasExactlyTheFiveKeys) {
  auto event = makeMemoryEvent("ABC", kJune3At9, kJune3At9 + 1800, testing::makeCalendar("Work"));
  event->titleText = "Stand-up";
  EXPECT_EQ(record(*event), json({{"id", "ABC|2024-06-03T09:00:00Z"},
                                  {"title", "Stand-up"},
                                  {"start", "2024-06-03T09:00:00Z"},
                                  {"end", "2024-06-03T09:30:00Z"},
                                  {"calendar", "Work"}}));
}

TEST(EventRecord, FullEventHasAllEightKeys) {
  // Fractional seconds are dropped: start 09:00:00.5 reads 09:00:00Z and end 10:00:00.75 reads
  // 10:00:00Z. Colour components 0.2, 0.4 and 0.6 scale by 255 to 51, 102 and 153, which is
  // #336699.
  auto event = makeMemoryEvent("E1", kJune3At9 + 0.5, kJune3At9 + 3600.75,
                               testing::makeCalendar("Team", std::vector{0.2, 0.4, 0.6, 1.0}));
  event->titleText = "Review";
  event->locationText = "Room 1\nFloor 2";
  // The notes themselves never appear in the eight keys; only the link found in them does.
  event->notesText = "Join: https://meet.google.com/abc-defg-hij";
  const auto r = record(*event);
  EXPECT_EQ(r.size(), 8u);
  EXPECT_EQ(r["id"], "E1|2024-06-03T09:00:00Z");
  EXPECT_EQ(r["start"], "2024-06-03T09:00:00Z");
  EXPECT_EQ(r["end"], "2024-06-03T10:00:00Z");
  EXPECT_EQ(r["color"], "#336699");
  EXPECT_EQ(r["link"], "https://meet.google.com/abc-defg-hij");
  EXPECT_EQ(r["location"], "Room 1\nFloor 2");
}

TEST(EventRecord, MissingItemsFallBackOrDisappear) {
  struct Case {
    const char* name;
    std::function<void(MemoryEvent&)> change;
    json expected;
  };
  // This calendar has no title and no colour, so every case expects calendar "" and no color key.
  const auto cal = testing::makeCalendar(std::nullopt);
  const Case cases[] = {
      {"NoTitleIsEmptyText", [](MemoryEvent& e) { e.titleText.reset(); },
       {{"id", "X|2024-06-03T09:00:00Z"}, {"title", ""}}},
      {"EmptyTitleKept", [](MemoryEvent& e) { e.titleText = ""; }, {{"title", ""}}},
      {"NoIdentifierStartsWithBar", [](MemoryEvent& e) { e.identifier.reset(); },
       {{"id", "|2024-06-03T09:00:00Z"}}},
      {"EmptyLocationLeftOut", [](MemoryEvent& e) { e.locationText = ""; }, json::object()},
      {"SpaceLocationKept", [](MemoryEvent& e) { e.locationText = " "; }, {{"location", " "}}},
      {"CalendarWithoutTitleIsEmptyText", [](MemoryEvent&) {}, {{"calendar", ""}}},
      {"TwoComponentColourLeftOut",
       [](MemoryEvent& e) { e.cal = testing::makeCalendar("Grey", std::vector{0.5, 1.0}); },
       {{"calendar", "Grey"}}},
  };
  // Only keys named in the case are compared. Every other key must still be a string, and neither
  // color nor link may appear.
  for (const auto& c : cases) {
    auto event = makeMemoryEvent("X", kJune3At9, kJune3At9 + 60, cal);
    event->titleText = "T";
    c.change(*event);
    const auto r = record(*event);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(r[key], value) << c.name << " " << key;
    for (const auto& [key, value] : r.items()) {
      EXPECT_TRUE(value.is_string()) << c.name << " " << key;
      EXPECT_TRUE(key != "color" && key != "link") << c.name << " " << key;
    }
    // Location is present exactly when the case expects it: an empty text is dropped, but a single
    // space is kept.
    EXPECT_EQ(r.contains("location"), c.expected.contains("location")) << c.name;
  }
}

// A shared identifier alone would collide, so the start time in the id keeps the two occurrences
// apart.
TEST(EventRecord, SameIdentifierDifferentStartsGiveDifferentIds) {
  const auto cal = testing::makeCalendar();
  auto first = makeMemoryEvent("R", kJune3At9, kJune3At9 + 60, cal);
  auto second = makeMemoryEvent("R", kJune3At9 + 86400, kJune3At9 + 86460, cal);
  EXPECT_EQ(record(*first)["id"], "R|2024-06-03T09:00:00Z");
  EXPECT_EQ(record(*second)["id"], "R|2024-06-04T09:00:00Z");
}

}  // namespace
}  // namespace calpeek
