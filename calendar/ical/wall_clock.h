// Converting between wall-clock times of a zone and instants.
#pragma once

#include <libical/ical.h>

#include <cstdint>

#include "calendar/ical/ical_file.h"
#include "calendar/ical/tzif.h"

namespace calpeek::ical {

// Where a wall-clock time is read.
struct Zone {
  enum class Kind { local, utc, named, system };
  Kind kind = Kind::local;  // floating times and dates: the machine's zone
  icaltimezone* tz = nullptr;          // named: a VTIMEZONE of the file
  const TzifZone* system = nullptr;  // system: the system's zone database
};

// Converts wall-clock times for one query. Far beyond the window a file
// zone's offset is taken from a nearer year, so that no conversion makes
// libical compute thousands of years of transitions.
class WallClock {
 public:
  explicit WallClock(const Window& window);

  // A time skipped by a change of offset is read with the offset before the
  // change, a time that happens twice is its first occurrence (RFC 5545,
  // 3.3.5).
  Instant instant(icaltimetype wall, const Zone& zone) const;
  // Wall-clock seconds of an instant in a zone.
  std::int64_t wall(Instant at, const Zone& zone) const;
  // The last year whose offsets a file's zone is asked for.
  int lastYear() const { return yearLimit_; }

 private:
  // Seconds east of UTC at an instant.
  std::int64_t offsetAt(std::int64_t utc, const Zone& zone) const;

  int yearLimit_;
};

}  // namespace calpeek::ical
