// Wall-clock arithmetic: dates and times of day as libical holds them,
// counted in days and seconds as if they were UTC, on <chrono>'s calendar.
#pragma once

#include <libical/ical.h>

#include <cstdint>

namespace calpeek::ical {

inline constexpr std::int64_t kDay = 86400;
// Instants outside years 1 to 9999 have no iCalendar spelling.
inline constexpr double kEarliest = -62135596800.0;  // 0001-01-01T00:00:00Z
inline constexpr double kLatest = 253402300799.0;    // 9999-12-31T23:59:59Z

// Seconds since 1970-01-01T00:00:00 on the wall clock; a date counts from
// its midnight.
std::int64_t wallSeconds(const icaltimetype& t);
// Days since 1970-01-01 of the time's date.
std::int64_t wallDay(const icaltimetype& t);
// The date (and time, unless `isDate`) that many wall-clock seconds give.
icaltimetype wallTime(std::int64_t seconds, bool isDate);

// A real date (and time) of years 1 to 9999.
bool sane(const icaltimetype& t);
double clampInstant(double t);

}  // namespace calpeek::ical
