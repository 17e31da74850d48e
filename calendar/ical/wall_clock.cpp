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

Instant WallClock::instant(icaltimetype wall, const Zone& zone) const {
  switch (zone.kind) {
    case Zone::Kind::utc:
      return static_cast<Instant>(wallSeconds(wall));
    case Zone::Kind::named: {
      const std::int64_t seconds = wallSeconds(wall);
      icaltimetype probe = wall;
      probe.zone = nullptr;
      probe.is_date = 0;
      if (probe.year > yearLimit_) {
        probe.year = yearLimit_;
        if (probe.day > icaltime_days_in_month(probe.month, probe.year)) probe.day = 28;
      }
      const std::int64_t offset =
          wallSeconds(probe) - static_cast<std::int64_t>(icaltime_as_timet_with_zone(probe, zone.tz));
      return static_cast<Instant>(seconds - offset);
    }
    case Zone::Kind::local:
      break;
  }
  std::tm tm{};
  tm.tm_year = wall.year - 1900;
  tm.tm_mon = wall.month - 1;
  tm.tm_mday = wall.day;
  if (!wall.is_date) {
    tm.tm_hour = wall.hour;
    tm.tm_min = wall.minute;
    tm.tm_sec = wall.second;
  }
  tm.tm_isdst = -1;
  return static_cast<Instant>(std::mktime(&tm));
}

std::int64_t WallClock::wall(Instant at, const Zone& zone) const {
  const auto t = static_cast<std::int64_t>(std::floor(clampInstant(at)));
  switch (zone.kind) {
    case Zone::Kind::utc:
      return t;
    case Zone::Kind::named: {
      icaltimetype u = wallTime(t, false);
      if (u.year > yearLimit_) u.year = yearLimit_;
      if (u.day > icaltime_days_in_month(u.month, u.year)) u.day = 28;
      icaltimetype z = u;
      icaltimezone_convert_time(&z, icaltimezone_get_utc_timezone(), zone.tz);
      return t + (wallSeconds(z) - wallSeconds(u));
    }
    case Zone::Kind::local:
      break;
  }
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return t;
  return t + tm.tm_gmtoff;
}

}  // namespace calpeek::ical
