// Calendar arithmetic on <chrono> days for libical's date-time fields.
#include "calendar/ical/civil.h"

#include <algorithm>
#include <chrono>

namespace calpeek::ical {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Starts from the month's first day and adds day - 1, so 31 February 2023 gives 3 March.
std::int64_t wallDay(const icaltimetype& t) {
  // A day past the month's end counts on into the next, as libical's do.
  const sys_days first{std::chrono::year{t.year} / static_cast<unsigned>(t.month) / 1};
  return (first + days{t.day - 1}).time_since_epoch().count();
}

std::int64_t wallSeconds(const icaltimetype& t) {
  std::int64_t s = wallDay(t) * kDay;
  if (!t.is_date) s += t.hour * 3600 + t.minute * 60 + t.second;
  return s;
}

icaltimetype wallTime(std::int64_t seconds, bool isDate) {
  // floor keeps rest within 0 to 86399 for negative seconds: -1 gives 1969-12-31 with rest 86399,
  // which is 23:59:59.
  const sys_days day = std::chrono::floor<days>(sys_days{} + std::chrono::seconds{seconds});
  const std::int64_t rest = seconds - day.time_since_epoch().count() * kDay;
  const year_month_day date{day};
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  if (!isDate) {
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest % 3600 / 60);
    t.second = static_cast<int>(rest % 60);
  }
  t.is_date = isDate ? 1 : 0;
  return t;
}

// Checks day against the real month length, unlike wallDay, which lets it roll over; a second of
// 60 is admitted.
bool sane(const icaltimetype& t) {
  if (icaltime_is_null_time(t) || t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 ||
      t.day < 1 || t.day > icaltime_days_in_month(t.month, t.year))
    return false;
  return t.is_date || (t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
                       t.second >= 0 && t.second <= 60);
}

// A NaN compares false both ways, so it comes back unchanged.
double clampInstant(double t) { return std::clamp(t, kEarliest, kLatest); }

}  // namespace calpeek::ical
