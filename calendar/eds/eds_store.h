// The calendar store over the desktop's calendar service, Evolution Data
// Server: the calendars GNOME Calendar shows, read by calpeek-eds, a helper
// program that alone links the service's client libraries. It hands over
// each calendar's iCalendar objects for the window as text, and calpeek reads
// and expands them as it reads files, with the same zones, texts and rules.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "calendar/ical/notes.h"
#include "calendar/store.h"

namespace calpeek {

// What a query met among the desktop's calendars: calpeek-doctor prints it.
struct DesktopReport {
  enum class State { read, disabled, notSelected, timedOut, failed };
  struct Source {
    std::string uid;
    std::string title;
    std::string backend;  // "local", "caldav", "google"...
    std::optional<std::vector<double>> color;
    State state = State::failed;
    std::string detail;  // the service's own words when it failed
    std::size_t events = 0;  // occurrences in the window
    std::vector<ical::Note> notes;
  };
  bool asked = false;    // whether the service was asked at all
  std::string status;    // the status name the service gave
  std::string why;       // why it is not authorized, for people
  bool windowCut = false;
  std::vector<Source> sources;  // by title, then uid
};

struct Deadlines {
  // For reaching the service, and then for each calendar, read side by
  // side: a calendar whose server does not answer is left out after it.
  std::chrono::milliseconds connect{4000};
  std::chrono::milliseconds source{4000};
  // Beyond both, for the helper to start and write; then it is killed.
  std::chrono::milliseconds slack{1000};
};

// Whether this session has a bus to ask: DBUS_SESSION_BUS_ADDRESS, or the
// socket $XDG_RUNTIME_DIR/bus.
bool sessionBusFromEnvironment();

class EdsStore final : public Store {
 public:
  explicit EdsStore(std::string helper, Deadlines deadlines = {});
  ~EdsStore() override;
  EdsStore(const EdsStore&) = delete;
  EdsStore& operator=(const EdsStore&) = delete;

  const std::string& helper() const { return helper_; }

  // 3 (full access) when the session's bus has the calendar service, 0 (not
  // determined) when there is no bus, no service or no answer in time.
  std::int64_t authorizationStatusForEntityType(EntityType type) const override;

  // Nothing to grant: the completion gets false, on a thread of the store's.
  void requestFullAccessToEvents(AccessCompletion completion) override;
  void requestAccessToEntityType(EntityType type, AccessCompletion completion) override;
  bool isOperatingSystemAtLeast(int major, int minor, int patch) const override;

  // Windows as the file store cuts them: four years at most.
  std::unique_ptr<Predicate> predicateForEventsWithStartDate(Instant startDate, Instant endDate) override;
  // Calendars by title (then uid), occurrences by start.
  EventList eventsMatchingPredicate(const Predicate& predicate) override;

  void setReport(DesktopReport* report) { report_ = report; }

 private:
  std::string helper_;
  Deadlines deadlines_;
  DesktopReport* report_ = nullptr;
  std::vector<std::thread> completions_;
};

}  // namespace calpeek
