/*
 * Checks which events the start-date predicate returns for the window from 10 to 100: events that
 * overlap it match, and zero-length ones match only when they start inside it.
 */
#include "tests/support/memory_store.h"

#include <gtest/gtest.h>

namespace calpeek {
namespace {

TEST(MemoryStore, WindowHoldsOverlappingEventsAndZeroLengthOnesThatStartInside) {
  MemoryStore store;
  const struct {
    const char* id;
    Instant start, end;
    bool matches;
  } cases[] = {
      {"inside", 10, 20, true},         {"overlapsStart", 5, 11, true},
      {"overlapsEnd", 99, 120, true},   {"endsAtStart", 0, 10, false},
      {"startsAtEnd", 100, 110, false}, {"zeroLengthInside", 50, 50, true},
      {"zeroLengthAtStart", 10, 10, true}, {"zeroLengthAtEnd", 100, 100, false},
  };
  for (const auto& c : cases) store.events.push_back(makeMemoryEvent(c.id, c.start, c.end, nullptr));
  const auto predicate = store.predicateForEventsWithStartDate(10, 100);
  const auto matching = store.eventsMatchingPredicate(*predicate);
  // The results are walked in step with the table, so an expected event that comes back out of
  // table order counts as missing.
  std::size_t next = 0;
  for (const auto& c : cases) {
    const bool found = next < matching.size() && matching[next]->calendarItemIdentifier() == c.id;
    EXPECT_EQ(found, c.matches) << c.id;
    if (found) ++next;
  }
}

}  // namespace
}  // namespace calpeek
