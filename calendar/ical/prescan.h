// Telling from the text alone that a file holds nothing near a window, so
// that it need not be parsed: the common case of a calendar of one-off events
// far from now. Anything unusual is left to the parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ical/ical_file.h"
#include "calendar/ical/prefilter.h"

namespace calpeek::ical {

// Wall-clock times differ from instants by less than this, whatever the zone.
inline constexpr double kPrescanSlackSeconds = 3 * 86400;

// A date or date-time as the pre-scan reads it: wall-clock seconds.
struct WallTime {
  std::int64_t seconds;
  bool isDate;
};

// What one VEVENT says about its time, as far as the pre-scan reads it.
struct EventSeen {
  int starts = 0, ends = 0, durations = 0;
  bool recurs = false;
  std::optional<WallTime> start, end;
  std::optional<std::int64_t> duration;  // seconds
  bool uidSeen = false;
};

// One plain start, at most one end or duration, no recurrence, and more than
// the slack outside the window on the wall clock.
bool farFromWindow(const EventSeen& e, const Window& window);

struct Prescan {
  // Every event has one plain DTSTART, at most one DTEND or DURATION, no
  // recurrence and no RECURRENCE-ID, and lies more than the slack outside
  // the window on the wall clock.
  bool skip = false;
  // When skipped: the UIDs of its events, as a parse gives them.
  std::vector<std::string> uids;
};

// `text` as readCalendarText takes it.
Prescan prescan(std::string_view text, const Window& window);

// The events of a file that a parse still reads, once those that lie far
// from the window are dropped.
struct KeptEvents {
  // Each kept VEVENT's place among the file's VEVENTs.
  std::vector<std::size_t> places;
  // The UIDs of the dropped ones, as a parse gives them.
  std::vector<std::string> uids;
};

// Drops from the prefilter's text the VEVENTs that the pre-scan would clear
// one by one (farFromWindow, their times on unfolded lines) and whose UID no
// other VEVENT of the file shares. False, and the text unchanged, when none
// is dropped or the text is not simply VCALENDARs holding VEVENTs.
bool dropFarEvents(Prefiltered& kept, const Window& window, KeptEvents& events);

}  // namespace calpeek::ical
