/*
 * Writes an instant, seconds since 1970 as a double, as UTC date text through std::chrono's civil
 * calendar, once it is known to lie in the writable range.
 */
#include "events/iso8601.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace calpeek {

namespace {
using namespace std::chrono;
}  // namespace

bool isWritableInstant(Instant instant) {
  return std::isfinite(instant) && instant >= kFirstWritable && instant < kPastLastWritable;
}

std::optional<std::string> isoDateText(Instant instant) {
  if (!isWritableInstant(instant)) return std::nullopt;
  // The second in which the instant falls, also before 1970.
  const sys_seconds second{seconds{static_cast<long long>(std::floor(instant))}};
  const sys_days day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss time{second - day};

  const int y = static_cast<int>(date.year());
  char text[32];
  // The sign goes before the zero-padded absolute year, so year -5 reads -0005.
  std::snprintf(text, sizeof text, "%s%04d-%02u-%02uT%02d:%02d:%02dZ", y < 0 ? "-" : "", std::abs(y),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return std::string(text);
}

}  // namespace calpeek
