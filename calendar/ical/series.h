// Where an event starts and how long each of its occurrences lasts.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <optional>

#include "calendar/ical/civil.h"
#include "calendar/ical/revisions.h"
#include "calendar/ical/wall_clock.h"

namespace calpeek::ical {

// Length of an occurrence: whole days added on the wall clock, then seconds.
struct Span {
  std::int64_t days = 0;
  double seconds = 0;
  double approxSeconds() const { return static_cast<double>(days * kDay) + seconds; }
};

// Days and seconds are capped so that no end lands outside years 1 to 9999.
inline constexpr std::int64_t kMaxSpanDays = 366 * 100;

struct Series {
  icaltimetype start;  // wall clock
  Zone zone;
  Span span;
  bool zoned = false;  // DTSTART names its zone (TZID)
};

// The start (DTSTART, else for an override its RECURRENCE-ID, read as
// instanceZone reads it) and length (DTEND, else DURATION, else
// `fallbackSpan`, else none or a day) of a VEVENT; none without a usable
// start.
std::optional<Series> seriesOf(const Piece& p, const Span* fallbackSpan, const WallClock& clock,
                               const Zone* seriesZone = nullptr);

// The end of the occurrence that starts at `wallStart`, read in `zone`, which
// is the instant `start`; never before the start.
Instant endOf(const icaltimetype& wallStart, const Zone& zone, Instant start, const Span& span,
              const WallClock& clock);

}  // namespace calpeek::ical
