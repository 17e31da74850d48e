// The macOS calendar store: calendar/store.h over EventKit. A translation
// only; every rule about what to list and how to show it lives in the core,
// where the Linux tests reach it.

#import <CoreGraphics/CoreGraphics.h>
#import <EventKit/EventKit.h>
#import <Foundation/Foundation.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calendar/eventkit/utf16.h"
#include "calendar/store.h"

#if !__has_feature(objc_arc)
#error "eventkit_store.mm relies on ARC: build it with -fobjc-arc"
#endif

namespace calpeek {
namespace {

// Walks the UTF-16 units rather than asking for UTF8String, which gives NULL
// for a lone surrogate and stops at an embedded NUL.
std::optional<std::string> text(NSString* string) {
  if (string == nil) return std::nullopt;
  std::vector<unichar> units(string.length);
  [string getCharacters:units.data() range:NSMakeRange(0, units.size())];
  return utf8FromUtf16(units);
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

EKEventStoreRequestAccessCompletionHandler completionHandler(AccessCompletion completion) {
  return ^(BOOL granted, NSError* error) {
    completion(granted != NO, storeError(error));
  };
}

class EventKitCalendar final : public Calendar {
 public:
  explicit EventKitCalendar(EKCalendar* calendar) : calendar_(calendar) {}

  std::optional<std::string> title() const override {
    @autoreleasepool {
      return text(calendar_.title);
    }
  }

  std::optional<std::vector<double>> colorComponents() const override {
    @autoreleasepool {
      CGColorRef color = calendar_.CGColor;
      if (color == nullptr) return std::nullopt;
      const CGFloat* components = CGColorGetComponents(color);
      if (components == nullptr) return std::nullopt;
      return std::vector<double>(components, components + CGColorGetNumberOfComponents(color));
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
      return event_.allDay != NO;
    }
  }
  std::optional<Instant> startDate() const override {
    @autoreleasepool {
      return instant(event_.startDate);
    }
  }
  std::optional<Instant> endDate() const override {
    @autoreleasepool {
      return instant(event_.endDate);
    }
  }
  std::optional<std::string> calendarItemIdentifier() const override {
    @autoreleasepool {
      return text(event_.calendarItemIdentifier);
    }
  }
  std::optional<std::string> title() const override {
    @autoreleasepool {
      return text(event_.title);
    }
  }
  std::optional<std::string> location() const override {
    @autoreleasepool {
      return text(event_.location);
    }
  }
  std::optional<std::string> notes() const override {
    @autoreleasepool {
      return text(event_.notes);
    }
  }
  std::optional<std::string> URL() const override {
    @autoreleasepool {
      return text(event_.URL.absoluteString);
    }
  }

  // The wrapper is kept so that every read hands back the same object.
  const Calendar* calendar() const override {
    if (!calendarRead_) {
      @autoreleasepool {
        if (EKCalendar* calendar = event_.calendar) calendar_.emplace(calendar);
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

struct EventKitPredicate final : Predicate {
  explicit EventKitPredicate(NSPredicate* p) : predicate(p) {}
  NSPredicate* predicate;
};

class EventKitStore final : public Store {
 public:
  EventKitStore() {
    @autoreleasepool {
      store_ = [[EKEventStore alloc] init];
    }
  }

  std::int64_t authorizationStatusForEntityType(EntityType type) const override {
    @autoreleasepool {
      return static_cast<std::int64_t>(
          [EKEventStore authorizationStatusForEntityType:entityType(type)]);
    }
  }

  void requestFullAccessToEvents(AccessCompletion completion) override {
    @autoreleasepool {
      if (@available(macOS 14.0, *)) {
        [store_ requestFullAccessToEventsWithCompletion:completionHandler(std::move(completion))];
      } else {
        // The core asks for full access only from 14.0 on; should it ever ask
        // earlier, the older request still answers exactly once.
        [store_ requestAccessToEntityType:EKEntityTypeEvent
                               completion:completionHandler(std::move(completion))];
      }
    }
  }

  void requestAccessToEntityType(EntityType type, AccessCompletion completion) override {
    @autoreleasepool {
      [store_ requestAccessToEntityType:entityType(type)
                             completion:completionHandler(std::move(completion))];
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
      NSPredicate* predicate =
          [store_ predicateForEventsWithStartDate:[NSDate dateWithTimeIntervalSince1970:startDate]
                                          endDate:[NSDate dateWithTimeIntervalSince1970:endDate]
                                        calendars:nil];
      return std::make_unique<EventKitPredicate>(predicate);
    }
  }

  EventList eventsMatchingPredicate(const Predicate& predicate) override {
    @autoreleasepool {
      NSArray<EKEvent*>* found = [store_
          eventsMatchingPredicate:static_cast<const EventKitPredicate&>(predicate).predicate];
      EventList events;
      events.reserve(found.count);
      for (EKEvent* event in found) events.push_back(std::make_shared<const EventKitEvent>(event));
      return events;
    }
  }

 private:
  EKEventStore* store_;
};

}  // namespace

std::unique_ptr<Store> makeSystemStore() { return std::make_unique<EventKitStore>(); }

}  // namespace calpeek
