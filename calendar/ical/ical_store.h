// The calendar store on systems without EventKit: a directory of iCalendar
// calendars (RFC 5545) as vdirsyncer, khal and calendar exports keep them.
//
//   <root>/<calendar>/*.ics       one calendar per directory; its title is the
//   <root>/<calendar>/displayname first line of displayname, else the
//   <root>/<calendar>/color       directory's name; color holds "#RRGGBB[AA]"
//   <root>/<name>.ics             one calendar per file; X-WR-CALNAME and
//                                 X-APPLE-CALENDAR-COLOR or COLOR
#pragma once

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "calendar/store.h"

namespace calpeek {

class IcalStore final : public Store {
 public:
  explicit IcalStore(std::filesystem::path root);
  ~IcalStore() override;  // waits for the completions still running
  IcalStore(const IcalStore&) = delete;
  IcalStore& operator=(const IcalStore&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // 3 (full access) for a readable, searchable directory, 2 (denied) for a
  // root that exists but cannot be read as one, 0 (not determined) for none.
  std::int64_t authorizationStatusForEntityType(EntityType type) const override;

  // Nothing to grant: the completion gets false, on a thread of the store's.
  void requestFullAccessToEvents(AccessCompletion completion) override;
  void requestAccessToEntityType(EntityType type, AccessCompletion completion) override;

  // Answers as a 14.0 system.
  bool isOperatingSystemAtLeast(int major, int minor, int patch) const override;

  // A window longer than four years, an endless one included, is cut to its
  // first four; one whose end is not after its start, or is NaN, holds nothing.
  std::unique_ptr<Predicate> predicateForEventsWithStartDate(Instant startDate,
                                                             Instant endDate) override;
  // Calendars by title (then entry name), files by name, occurrences by start.
  EventList eventsMatchingPredicate(const Predicate& predicate) override;

 private:
  void complete(AccessCompletion completion);

  std::filesystem::path root_;
  std::mutex mutex_;
  std::vector<std::thread> completions_;
};

// Four years of 365.25 days.
inline constexpr double kMaxWindowSeconds = 4 * 365.25 * 86400;

// $CALPEEK_CALENDARS when set and not empty, else $XDG_DATA_HOME/calendars
// (an absolute XDG_DATA_HOME only), else $HOME/.local/share/calendars. Empty
// when none of them gives a place.
std::filesystem::path calendarRoot(const char* calpeekCalendars, const char* xdgDataHome,
                                   const char* home);
std::filesystem::path calendarRootFromEnvironment();

}  // namespace calpeek
