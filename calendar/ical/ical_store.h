// The calendar store on systems without EventKit: iCalendar calendars
// (RFC 5545) as vdirsyncer, khal, Evolution and calendar exports keep them,
// under one or several roots.
//
//   <root>/.../<calendar>/*.ics        a directory holding .ics files, at any
//   <root>/.../<calendar>/displayname  depth, is a calendar; its title is the
//   <root>/.../<calendar>/color        first line of displayname, else the
//                                      directory's name; color holds "#RRGGBB[AA]"
//   <root>/<name>.ics                  one calendar per file; X-WR-CALNAME (else
//   <root> being a file                NAME) and X-APPLE-CALENDAR-COLOR or COLOR
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "calendar/ical/reader.h"
#include "calendar/ical/walk.h"
#include "calendar/store.h"

namespace calpeek {

// What a query read, for people who want to know why an event is missing:
// calpeek-doctor fills and prints one.
struct StoreReport {
  enum class RootState { missing, unreadable, directory, file };
  struct Root {
    std::string path;
    RootState state;
  };
  struct CalendarInfo {
    std::string path;
    bool isFile = false;
    std::string title;
    std::optional<std::vector<double>> color;
    std::size_t files = 0;
  };
  std::vector<Root> roots;              // left to whoever asks
  std::vector<CalendarInfo> calendars;  // by title, then path
  std::vector<ical::PathNote> notes;    // by path; a query's own have none
  std::size_t files = 0;
};

// What a root is, as the status reads it.
StoreReport::RootState rootState(const std::filesystem::path& root);

class IcalStore final : public Store {
 public:
  // Each root is made absolute and lexically normal here.
  explicit IcalStore(std::vector<std::filesystem::path> roots, ical::ReaderOptions options = {},
                     ical::WalkLimits limits = {});
  explicit IcalStore(std::filesystem::path root);
  ~IcalStore() override;  // waits for the completions still running
  IcalStore(const IcalStore&) = delete;
  IcalStore& operator=(const IcalStore&) = delete;

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

  // 3 (full access) when a root can be read, 2 (denied) when roots exist but
  // none can be read, 0 (not determined) when no root exists.
  std::int64_t authorizationStatusForEntityType(EntityType type) const override;

  // Nothing to grant: the completion gets false, on a thread of the store's.
  void requestFullAccessToEvents(AccessCompletion completion) override;
  void requestAccessToEntityType(EntityType type, AccessCompletion completion) override;

  // Answers as a 14.0 system.
  bool isOperatingSystemAtLeast(int major, int minor, int patch) const override;

  // The window as queryWindow (calendar/window.h) gives it: at most four
  // years; none when it has no meaning.
  std::unique_ptr<Predicate> predicateForEventsWithStartDate(Instant startDate,
                                                             Instant endDate) override;
  // Calendars by title (then path), files by name, occurrences by start.
  EventList eventsMatchingPredicate(const Predicate& predicate) override;

  // From now on each query also fills `report`, which must outlive them.
  void setReport(StoreReport* report);

 private:
  void complete(AccessCompletion completion);
  EventList read(const Predicate& predicate);

  std::vector<std::filesystem::path> roots_;
  ical::ReaderOptions options_;
  ical::WalkLimits limits_;
  StoreReport* report_ = nullptr;
  std::mutex mutex_;
  std::vector<std::thread> completions_;
};

// The roots of $CALPEEK_CALENDARS (separated by ":", as PATH is) when set and
// not empty; else $XDG_DATA_HOME/calendars (an absolute XDG_DATA_HOME only)
// or $HOME/.local/share/calendars, and $HOME/.calendars.
std::vector<std::filesystem::path> calendarRoots(const char* calpeekCalendars, const char* xdgDataHome,
                                                 const char* home);
std::vector<std::filesystem::path> calendarRootsFromEnvironment();

}  // namespace calpeek
