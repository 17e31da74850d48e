// A small, real store kept in memory. Tests and benchmarks fill it; the
// binary never uses it.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "calendar/store.h"

namespace calpeek {

class MemoryCalendar final : public Calendar {
 public:
  std::optional<std::string> titleText;
  std::optional<std::vector<double>> components;

  std::optional<std::string> title() const override { return titleText; }
  std::optional<std::vector<double>> colorComponents() const override { return components; }
};

class MemoryEvent final : public Event {
 public:
  bool allDay = false;
  std::optional<Instant> start;
  std::optional<Instant> end;
  std::optional<std::string> identifier;
  std::optional<std::string> titleText;
  std::optional<std::string> locationText;
  std::optional<std::string> notesText;
  std::optional<std::string> url;
  std::shared_ptr<const MemoryCalendar> cal;

  // Reads of the properties that only kept events should need.
  mutable std::atomic<int> detailReads{0};

  bool isAllDay() const override { return allDay; }
  std::optional<Instant> startDate() const override { return start; }
  std::optional<Instant> endDate() const override { return end; }
  std::optional<std::string> calendarItemIdentifier() const override { return detail(identifier); }
  std::optional<std::string> title() const override { return detail(titleText); }
  std::optional<std::string> location() const override { return detail(locationText); }
  std::optional<std::string> notes() const override { return detail(notesText); }
  std::optional<std::string> URL() const override { return detail(url); }
  const Calendar* calendar() const override {
    ++detailReads;
    return cal.get();
  }

 private:
  const std::optional<std::string>& detail(const std::optional<std::string>& v) const {
    ++detailReads;
    return v;
  }
};

class MemoryStore final : public Store {
 public:
  enum class Delivery {
    otherThread,  // from a thread of the store's own, after the request returns
    synchronous,  // on the calling thread, before the request returns
    held,         // not at all until deliverHeld() is called
  };
  enum class RequestKind { none, fullAccess, entityType };

  MemoryStore() = default;
  ~MemoryStore() override;
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  // Settings.
  std::atomic<std::int64_t> authorizationCode{authorization::kNotDetermined};
  std::optional<std::int64_t> codeAfterRequest;  // what the request leaves behind
  int osMajor = 14, osMinor = 0, osPatch = 0;
  Delivery delivery = Delivery::otherThread;
  bool grant = true;
  std::optional<StoreError> error;
  std::vector<std::shared_ptr<const Event>> events;
  bool filterByWindow = true;  // false: every event matches every predicate

  // What was called.
  RequestKind requestKind = RequestKind::none;
  std::optional<EntityType> requestedType;
  int requestCalls = 0;
  mutable std::atomic<int> statusQueries{0};
  int predicateCalls = 0;
  int queryCalls = 0;
  std::optional<std::pair<Instant, Instant>> lastWindow;
  std::optional<std::thread::id> completionThread;  // set before the completion runs

  void deliverHeld();

  std::int64_t authorizationStatusForEntityType(EntityType type) const override;
  void requestFullAccessToEvents(AccessCompletion completion) override;
  void requestAccessToEntityType(EntityType type, AccessCompletion completion) override;
  bool isOperatingSystemAtLeast(int major, int minor, int patch) const override;
  std::unique_ptr<Predicate> predicateForEventsWithStartDate(Instant startDate,
                                                             Instant endDate) override;
  EventList eventsMatchingPredicate(const Predicate& predicate) override;

 private:
  void answer(AccessCompletion completion);
  void complete(const AccessCompletion& completion);

  std::mutex mutex_;
  AccessCompletion held_;
  std::vector<std::thread> threads_;
};

// Convenience for tests and benchmarks: a timed event in one calendar.
std::shared_ptr<MemoryEvent> makeMemoryEvent(std::string identifier, Instant start, Instant end,
                                             std::shared_ptr<const MemoryCalendar> calendar);

}  // namespace calpeek
