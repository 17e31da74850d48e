// The macOS calendar store: calendar/store.h over EventKit. A translation
// only; every rule about what to list and how to show it lives in the core,
// where the Linux tests reach it.

#import <CoreGraphics/CoreGraphics.h>
#import <EventKit/EventKit.h>
#import <Foundation/Foundation.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar/utf8.h"
#include "calendar/store.h"
#include "calendar/window.h"

#if !__has_feature(objc_arc)
#error "eventkit_store.mm relies on ARC: build it with -fobjc-arc"
#endif

namespace calpeek {
namespace {

// The core passes these codes through unchanged.
static_assert(EKEntityTypeEvent == static_cast<int>(EntityType::event));
static_assert(EKEntityTypeReminder == static_cast<int>(EntityType::reminder));
static_assert(EKAuthorizationStatusNotDetermined == authorization::kNotDetermined);
static_assert(EKAuthorizationStatusRestricted == authorization::kRestricted);
static_assert(EKAuthorizationStatusDenied == authorization::kDenied);
[[maybe_unused]] void checkCodesOfMacOS14() {
  if (@available(macOS 14.0, *)) {
    static_assert(EKAuthorizationStatusFullAccess == authorization::kFullAccess);
    static_assert(EKAuthorizationStatusWriteOnly == authorization::kWriteOnly);
  }
}

// No authorization code at all; the core names it "unknown".
constexpr std::int64_t noAuthorizationCode = -1;

// EventKit reports misuse and internal trouble by raising. The host must
// still get its reply, so a call that raises answers as if the store had
// given nothing.
template <typename Read>
auto guarded(Read read, decltype(read()) nothing) -> decltype(read()) {
  @try {
    return read();
  } @catch (...) {
    return nothing;
  }
}

// Walks the UTF-16 units rather than asking for UTF8String, which gives NULL
// for a lone surrogate and stops at an embedded NUL.
std::optional<std::string> text(NSString* string) {
  if (string == nil) return std::nullopt;
  std::vector<unichar> units(string.length);
  [string getCharacters:units.data() range:NSMakeRange(0, units.size())];
  return utf8FromUtf16(std::u16string(units.begin(), units.end()));
}

std::optional<Instant> instant(NSDate* date) {
  if (date == nil) return std::nullopt;
  return date.timeIntervalSince1970;
}

EKEntityType entityType(EntityType type) {
  return static_cast<EKEntityType>(static_cast<int>(type));
}

std::optional<StoreError> storeError(NSError* error) {
  if (error == nil) return std::nullopt;
  return StoreError{text(error.domain).value_or(""), static_cast<std::int64_t>(error.code),
                    text(error.localizedDescription).value_or("")};
}

// The request of the systems before macOS 14, which deprecates it; the core
// makes it only there. The adapter's one use of a deprecated name: the
// check's macOS 14.0 target fails on any other.
void requestBeforeMacOS14(EKEventStore* store, EKEntityType type,
                          EKEventStoreRequestAccessCompletionHandler handler) {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  [store requestAccessToEntityType:type completion:handler];
#pragma clang diagnostic pop
}

// Sends one access request. Should the request raise, or there be no store
// to ask, the completion is called here, so that the caller waiting for it
// is never left waiting; it is called once either way.
void requestAccess(EKEventStore* _Nullable store,
                   void (^send)(EKEventStore* store, EKEventStoreRequestAccessCompletionHandler handler),
                   AccessCompletion completion) {
  auto pending = std::make_shared<AccessCompletion>(std::move(completion));
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto answer = [pending, answered](bool granted, const std::optional<StoreError>& error) {
    if (!answered->exchange(true)) (*pending)(granted, error);
  };
  if (store == nil) {
    answer(false, std::nullopt);
    return;
  }
  @try {
    send(store, ^(BOOL granted, NSError* _Nullable error) {
      answer(granted != NO, storeError(error));
    });
  } @catch (...) {
    answer(false, std::nullopt);
  }
}

class EventKitCalendar final : public Calendar {
 public:
  explicit EventKitCalendar(EKCalendar* calendar) : calendar_(calendar) {}

  std::optional<std::string> title() const override {
    @autoreleasepool {
      return guarded([&] { return text(calendar_.title); }, std::nullopt);
    }
  }

  // In the colour's own space, as CoreGraphics keeps it: a grey has two
  // components and so no colour text.
  std::optional<std::vector<double>> colorComponents() const override {
    @autoreleasepool {
      return guarded([&]() -> std::optional<std::vector<double>> {
        CGColorRef color = calendar_.CGColor;
        if (color == nullptr) return std::nullopt;
        const CGFloat* values = CGColorGetComponents(color);
        if (values == nullptr) return std::nullopt;
        return std::vector<double>(values, values + CGColorGetNumberOfComponents(color));
      }, std::nullopt);
    }
  }

 private:
  EKCalendar* calendar_;
};

// Holds the EKEvent and converts a property only when the core reads it: the
// listing reads the dates of every event but the rest of only the few it keeps.
class EventKitEvent final : public Event {
 public:
  explicit EventKitEvent(EKEvent* event) : event_(event) {}

  bool isAllDay() const override {
    @autoreleasepool {
      return guarded([&] { return event_.allDay != NO; }, false);
    }
  }
  std::optional<Instant> startDate() const override {
    @autoreleasepool {
      return guarded([&] { return instant(event_.startDate); }, std::nullopt);
    }
  }
  std::optional<Instant> endDate() const override {
    @autoreleasepool {
      return guarded([&] { return instant(event_.endDate); }, std::nullopt);
    }
  }
  std::optional<std::string> calendarItemIdentifier() const override {
    @autoreleasepool {
      return guarded([&] { return text(event_.calendarItemIdentifier); }, std::nullopt);
    }
  }
  std::optional<std::string> title() const override {
    @autoreleasepool {
      return guarded([&] { return text(event_.title); }, std::nullopt);
    }
  }
  std::optional<std::string> location() const override {
    @autoreleasepool {
      return guarded([&] { return text(event_.location); }, std::nullopt);
    }
  }
  std::optional<std::string> notes() const override {
    @autoreleasepool {
      return guarded([&] { return text(event_.notes); }, std::nullopt);
    }
  }
  std::optional<std::string> URL() const override {
    @autoreleasepool {
      return guarded([&] { return text(event_.URL.absoluteString); }, std::nullopt);
    }
  }

  // The wrapper is kept so that every read hands back the same object.
  const Calendar* calendar() const override {
    if (!calendarRead_) {
      @autoreleasepool {
        EKCalendar* calendar = guarded([&]() -> EKCalendar* { return event_.calendar; }, nil);
        if (calendar != nil) calendar_.emplace(calendar);
      }
      calendarRead_ = true;
    }
    return calendar_ ? &*calendar_ : nullptr;
  }

 private:
  EKEvent* event_;
  mutable bool calendarRead_ = false;
  mutable std::optional<EventKitCalendar> calendar_;
};

// Nil when EventKit is not to be asked: the window holds nothing.
struct EventKitPredicate final : Predicate {
  explicit EventKitPredicate(NSPredicate* _Nullable p) : predicate(p) {}
  NSPredicate* _Nullable predicate;
};

class EventKitStore final : public Store {
 public:
  EventKitStore() {
    @autoreleasepool {
      store_ = guarded([]() -> EKEventStore* { return [[EKEventStore alloc] init]; }, nil);
    }
  }

  std::int64_t authorizationStatusForEntityType(EntityType type) const override {
    @autoreleasepool {
      return guarded(
          [&] {
            return static_cast<std::int64_t>(
                [EKEventStore authorizationStatusForEntityType:entityType(type)]);
          },
          noAuthorizationCode);
    }
  }

  void requestFullAccessToEvents(AccessCompletion completion) override {
    @autoreleasepool {
      requestAccess(
          store_,
          ^(EKEventStore* store, EKEventStoreRequestAccessCompletionHandler handler) {
            if (@available(macOS 14.0, *)) {
              [store requestFullAccessToEventsWithCompletion:handler];
            } else {
              // The core asks for full access only from 14.0 on; should it
              // ever ask earlier, the older request still answers once.
              requestBeforeMacOS14(store, EKEntityTypeEvent, handler);
            }
          },
          std::move(completion));
    }
  }

  void requestAccessToEntityType(EntityType type, AccessCompletion completion) override {
    @autoreleasepool {
      const EKEntityType entity = entityType(type);
      requestAccess(
          store_,
          ^(EKEventStore* store, EKEventStoreRequestAccessCompletionHandler handler) {
            requestBeforeMacOS14(store, entity, handler);
          },
          std::move(completion));
    }
  }

  bool isOperatingSystemAtLeast(int major, int minor, int patch) const override {
    @autoreleasepool {
      const NSOperatingSystemVersion version{major, minor, patch};
      return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:version] != NO;
    }
  }

  std::unique_ptr<Predicate> predicateForEventsWithStartDate(Instant startDate,
                                                             Instant endDate) override {
    @autoreleasepool {
      const auto window = queryWindow(startDate, endDate);
      if (!window || store_ == nil) return std::make_unique<EventKitPredicate>(nil);
      NSPredicate* predicate = guarded(
          [&]() -> NSPredicate* {
            return [store_ predicateForEventsWithStartDate:[NSDate dateWithTimeIntervalSince1970:window->start]
                                                   endDate:[NSDate dateWithTimeIntervalSince1970:window->end]
                                                 calendars:nil];
          },
          nil);
      return std::make_unique<EventKitPredicate>(predicate);
    }
  }

  EventList eventsMatchingPredicate(const Predicate& predicate) override {
    @autoreleasepool {
      NSPredicate* query = static_cast<const EventKitPredicate&>(predicate).predicate;
      if (query == nil || store_ == nil) return {};
      return guarded(
          [&] {
            NSArray<EKEvent*>* found = [store_ eventsMatchingPredicate:query];
            EventList events;
            events.reserve(found.count);
            for (EKEvent* event in found) events.push_back(std::make_shared<const EventKitEvent>(event));
            return events;
          },
          EventList{});
    }
  }

 private:
  EKEventStore* _Nullable store_;
};

}  // namespace

std::unique_ptr<Store> makeSystemStore() { return std::make_unique<EventKitStore>(); }

}  // namespace calpeek
