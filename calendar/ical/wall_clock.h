// Converting between wall-clock times of a zone and instants.
#pragma once

#include <libical/ical.h>

#include <cstdint>

#include "calendar/ical/ical_file.h"

namespace calpeek::ical {

// Where a wall-clock time is read.
struct Zone {
  enum class Kind { local, utc, named };
  Kind kind = Kind::local;  // floating times and dates: the machine's zone
  icaltimezone* tz = nullptr;
};

// Converts wall-clock times for one query. Far beyond the window a zone's
// offset is taken from a nearer year, so that no conversion makes libical
// compute thousands of years of transitions.
class WallClock {
 public:
  explicit WallClock(const Window& window);

  Instant instant(icaltimetype wall, const Zone& zone) const;
  // Wall-clock seconds of an instant in a zone.
  std::int64_t wall(Instant at, const Zone& zone) const;

 private:
  int yearLimit_;
};

}  // namespace calpeek::ical
