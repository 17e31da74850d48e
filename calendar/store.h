// The one boundary between calpeek's portable core and a calendar store.
//
// It mirrors the platform calendar store's operations closely enough that the
// macOS adapter is a thin translation, while staying plain C++ so that the core
// and its tests never see a platform header. Texts cross as UTF-8; instants as
// seconds since 1970-01-01T00:00:00Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calpeek {

// Seconds since 1970-01-01T00:00:00Z, fractions allowed.
using Instant = double;

enum class EntityType : int { event = 0, reminder = 1 };

// Authorization codes as the platform numbers them; any other value may come.
namespace authorization {
inline constexpr std::int64_t kNotDetermined = 0;
inline constexpr std::int64_t kRestricted = 1;
inline constexpr std::int64_t kDenied = 2;
inline constexpr std::int64_t kFullAccess = 3;
inline constexpr std::int64_t kWriteOnly = 4;
}  // namespace authorization

struct StoreError {
  std::string domain;
  std::int64_t code = 0;
  std::string description;
};

// Called exactly once per request, on a thread of the store's choosing that
// is never the (blocked) calling thread.
using AccessCompletion =
    std::function<void(bool granted, const std::optional<StoreError>& error)>;

class Calendar {
 public:
  virtual ~Calendar() = default;
  virtual std::optional<std::string> title() const = 0;
  // Components of the calendar's colour in its colour space's channel order,
  // alpha last; absent when the calendar has no colour or the colour no list.
  virtual std::optional<std::vector<double>> colorComponents() const = 0;
};

// Properties may be computed on first read; every read of one property must
// give the same value. The listing reads isAllDay, startDate and endDate of
// every event and the rest only for the few it keeps.
class Event {
 public:
  virtual ~Event() = default;
  virtual bool isAllDay() const = 0;
  virtual std::optional<Instant> startDate() const = 0;
  virtual std::optional<Instant> endDate() const = 0;
  virtual std::optional<std::string> calendarItemIdentifier() const = 0;
  virtual std::optional<std::string> title() const = 0;
  virtual std::optional<std::string> location() const = 0;
  virtual std::optional<std::string> notes() const = 0;
  // The URL's absolute string.
  virtual std::optional<std::string> URL() const = 0;
  // Borrowed; lives as long as the event. Null when the store gives none.
  virtual const Calendar* calendar() const = 0;
};

using EventList = std::vector<std::shared_ptr<const Event>>;

// What a listing will keep of a query's answer, so that a store may leave
// the rest out early: of the events that are not all-day, end after `now`,
// and start and end within [earliest, latest), the first `cap` by start,
// where every event tied with the last of them may still be kept (the
// listing breaks ties by the store's order). A store that leaves out less
// stays right; one that leaves out more does not.
struct ListingHint {
  Instant now = 0;
  std::size_t cap = 0;
  Instant earliest = 0;
  Instant latest = 0;
};

// A store's own description of a query; only the store that made it reads it.
class Predicate {
 public:
  virtual ~Predicate() = default;
};

class Store {
 public:
  virtual ~Store() = default;

  // Class-level on the platform; asked afresh at every call.
  virtual std::int64_t authorizationStatusForEntityType(EntityType type) const = 0;

  virtual void requestFullAccessToEvents(AccessCompletion completion) = 0;
  virtual void requestAccessToEntityType(EntityType type, AccessCompletion completion) = 0;

  virtual bool isOperatingSystemAtLeast(int major, int minor, int patch) const = 0;

  // Events overlapping [startDate, endDate) in all calendars.
  virtual std::unique_ptr<Predicate> predicateForEventsWithStartDate(Instant startDate,
                                                                     Instant endDate) = 0;
  // The same for a listing that keeps what `hint` says; the events it
  // cannot keep may be left out. Stores that cannot use the hint ignore it.
  virtual std::unique_ptr<Predicate> predicateForListing(Instant startDate, Instant endDate,
                                                         const ListingHint& hint) {
    (void)hint;
    return predicateForEventsWithStartDate(startDate, endDate);
  }
  // The matching events in the store's own order.
  virtual EventList eventsMatchingPredicate(const Predicate& predicate) = 0;
};

// The platform's store, chosen at build time.
std::unique_ptr<Store> makeSystemStore();

}  // namespace calpeek
