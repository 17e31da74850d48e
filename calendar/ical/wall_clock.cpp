// Wall-clock time in a zone to an instant and back.
#include "calendar/ical/wall_clock.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "calendar/ical/civil.h"

namespace calpeek::ical {

namespace {

// Offsets for the years past this many after the window repeat the last one.
constexpr int kYearsOfOffsetsPastTheWindow = 2;

int yearLimitFor(const Window& w) {
  const auto s = static_cast<std::int64_t>(std::floor(clampInstant(w.end)));
  return std::min(9999, wallTime(s, true).year + kYearsOfOffsetsPastTheWindow);
}

}  // namespace

WallClock::WallClock(const Window& window) : yearLimit_(yearLimitFor(window)) {}

std::int64_t WallClock::offsetAt(std::int64_t utc, const Zone& zone) const {
  switch (zone.kind) {
    case Zone::Kind::utc:
      return 0;
    case Zone::Kind::system:
      return zone.system->offsetAt(utc);
    case Zone::Kind::named: {
      icaltimetype u = wallTime(utc, false);
      if (u.year > yearLimit_) u.year = yearLimit_;
      if (u.day > icaltime_days_in_month(u.month, u.year)) u.day = 28;
      icaltimetype z = u;
      icaltimezone_convert_time(&z, icaltimezone_get_utc_timezone(), zone.tz);
      return wallSeconds(z) - wallSeconds(u);
    }
    case Zone::Kind::local:
      break;
  }
  const auto tt = static_cast<std::time_t>(utc);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return 0;
  return tm.tm_gmtoff;
}

Instant WallClock::instant(icaltimetype wall, const Zone& zone) const {
  const std::int64_t w = wallSeconds(wall);
  if (zone.kind == Zone::Kind::utc) return static_cast<Instant>(w);
  // The offsets a day either side are the ones a change could lie between.
  const std::int64_t before = offsetAt(w - kDay, zone);
  const std::int64_t after = offsetAt(w + kDay, zone);
  if (before == after) return static_cast<Instant>(w - before);
  const std::int64_t early = w - before;
  const std::int64_t late = w - after;
  const bool earlyHolds = offsetAt(early, zone) == before;
  const bool lateHolds = offsetAt(late, zone) == after;
  if (earlyHolds && lateHolds) return static_cast<Instant>(std::min(early, late));
  if (lateHolds) return static_cast<Instant>(late);
  return static_cast<Instant>(early);  // in a gap too: the offset before it
}

std::int64_t WallClock::wall(Instant at, const Zone& zone) const {
  const auto t = static_cast<std::int64_t>(std::floor(clampInstant(at)));
  return t + offsetAt(t, zone);
}

}  // namespace calpeek::ical
