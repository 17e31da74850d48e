// Telling from an event's own lines that it lies far from a window: a plain
// start, an optional plain end or duration, and nothing that recurs. Used
// where a whole file, or one event, can be left out before it is parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace calpeek::ical {

// Wall-clock times differ from instants by less than this, whatever the zone.
inline constexpr double kPrescanSlackSeconds = 3 * 86400;

struct WallTime {
  std::int64_t seconds;  // since 1970-01-01T00:00:00 on the wall clock
  bool isDate;
};

// "YYYYMMDD" or "YYYYMMDDTHHMMSS" with an optional Z: the wall clock it names.
std::optional<WallTime> plainTime(std::string_view value);
// "P1W", "P2DT3H", "PT45M"... with an optional plus sign, in seconds.
std::optional<std::int64_t> plainDuration(std::string_view value);

// What one VEVENT says about its time, as far as its lines are read.
struct EventSeen {
  int starts = 0, ends = 0, durations = 0;
  bool recurs = false;
  std::optional<WallTime> start, end;
  std::optional<std::int64_t> duration;
};

// Whether the event has one plain DTSTART, at most one plain DTEND or
// DURATION, no recurrence and no RECURRENCE-ID, and lies more than the slack
// outside [windowStart, windowEnd) on the wall clock.
bool farFromWindow(const EventSeen& e, double windowStart, double windowEnd);

}  // namespace calpeek::ical
