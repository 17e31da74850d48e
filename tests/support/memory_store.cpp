/*
 * Implements the test store. Access requests record which kind was made and hand the completion to
 * answer(). answer() runs it at once, on a new store-owned thread, or holds it until
 * deliverHeld(). Each completion first applies codeAfterRequest and then reports grant and error.
 * Predicates carry the window that eventsMatchingPredicate filters by. Counters and lastWindow let
 * tests see what was called.
 */
#include "tests/support/memory_store.h"

#include <cmath>
#include <tuple>

namespace calpeek {

namespace {
// Only this store's predicates may be passed to eventsMatchingPredicate, which downcasts to this
// type.
struct MemoryPredicate final : Predicate {
  Instant start;
  Instant end;
  MemoryPredicate(Instant s, Instant e) : start(s), end(e) {}
};
}  // namespace

MemoryStore::~MemoryStore() {
  // Completion threads capture this, so every one must finish before the store's members are
  // destroyed.
  for (auto& t : threads_) t.join();
}

std::int64_t MemoryStore::authorizationStatusForEntityType(EntityType) const {
  ++statusQueries;
  return authorizationCode.load();
}

void MemoryStore::requestFullAccessToEvents(AccessCompletion completion) {
  requestKind = RequestKind::fullAccess;
  ++requestCalls;
  answer(std::move(completion));
}

void MemoryStore::requestAccessToEntityType(EntityType type, AccessCompletion completion) {
  requestKind = RequestKind::entityType;
  requestedType = type;
  ++requestCalls;
  answer(std::move(completion));
}

void MemoryStore::complete(const AccessCompletion& completion) {
  // The new code is stored before the completion runs, so a status query made in or after the
  // completion sees it.
  if (codeAfterRequest) authorizationCode = *codeAfterRequest;
  completion(grant, error);
}

void MemoryStore::answer(AccessCompletion completion) {
  switch (delivery) {
    case Delivery::synchronous:
      completionThread = std::this_thread::get_id();
      complete(completion);
      break;
    case Delivery::otherThread: {
      // The mutex guards threads_ and held_, which deliverHeld() may touch from another thread.
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, completion = std::move(completion)] {
        completionThread = std::this_thread::get_id();
        complete(completion);
      });
      break;
    }
    case Delivery::held: {
      std::lock_guard lock(mutex_);
      held_ = std::move(completion);
      break;
    }
  }
}

void MemoryStore::deliverHeld() {
  std::lock_guard lock(mutex_);
  // A second call, or a call with nothing held, does nothing.
  if (!held_) return;
  threads_.emplace_back([this, completion = std::move(held_)] {
    completionThread = std::this_thread::get_id();
    complete(completion);
  });
  // Leaves held_ empty after the move, so a repeated call returns early.
  held_ = nullptr;
}

bool MemoryStore::isOperatingSystemAtLeast(int major, int minor, int patch) const {
  // Tuples compare field by field: 13.9.9 is below 14.0.0, and 15.2.1 is above it.
  return std::tie(osMajor, osMinor, osPatch) >= std::tie(major, minor, patch);
}

std::unique_ptr<Predicate> MemoryStore::predicateForEventsWithStartDate(Instant startDate,
                                                                        Instant endDate) {
  ++predicateCalls;
  lastWindow = {startDate, endDate};
  return std::make_unique<MemoryPredicate>(startDate, endDate);
}

EventList MemoryStore::eventsMatchingPredicate(const Predicate& predicate) {
  ++queryCalls;
  // With filtering off, every stored event is returned, whatever the window.
  if (!filterByWindow) return events;
  const auto& window = static_cast<const MemoryPredicate&>(predicate);
  EventList matching;
  matching.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Only a cache hint for an event a few places ahead; it does not change the result.
    if (i + 8 < events.size()) __builtin_prefetch(events[i + 8].get());
    const auto& event = events[i];
    auto start = event->startDate();
    auto end = event->endDate();
    // An event without a start or an end never matches.
    if (!start || !end) continue;
    // Overlap; an event of no length counts when it starts inside the window.
    bool overlaps = *start < window.end && (*end > window.start || (*end == *start && *start >= window.start));
    if (overlaps) matching.push_back(event);
  }
  return matching;
}

// Only identifier, times and calendar are set; the other fields keep their defaults.
std::shared_ptr<MemoryEvent> makeMemoryEvent(std::string identifier, Instant start, Instant end,
                                             std::shared_ptr<const MemoryCalendar> calendar) {
  auto event = std::make_shared<MemoryEvent>();
  event->identifier = std::move(identifier);
  event->start = start;
  event->end = end;
  event->cal = std::move(calendar);
  return event;
}

}  // namespace calpeek
