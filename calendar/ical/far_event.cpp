// Plain times and durations as the lines write them, and what lies far away.
#include "calendar/ical/far_event.h"

#include <algorithm>
#include <chrono>

namespace calpeek::ical {

namespace {

// Seconds in a day; a date-only start is taken to last one of these.
constexpr std::int64_t kDaySeconds = 86400;

// Reads `count` decimal digits from `at` and returns -1 on any other character, so each caller's
// range check rejects it; callers check the length first.
int digits(std::string_view s, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<WallTime> plainTime(std::string_view value) {
  // A trailing Z is dropped, so a UTC time is read as the same wall clock; kPrescanSlackSeconds
  // covers the difference.
  if (value.size() == 16 && (value[15] == 'Z' || value[15] == 'z')) value.remove_suffix(1);
  if (value.size() != 8 && !(value.size() == 15 && (value[8] == 'T' || value[8] == 't'))) return std::nullopt;
  const int year = digits(value, 0, 4), month = digits(value, 4, 2), day = digits(value, 6, 2);
  // Upper limits on month and day are left to date.ok(), so 20230230 fails there.
  if (year < 1 || year > 9999 || month < 1 || day < 1) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  // Days since 1970-01-01 times 86400, so 19700102 gives 86400.
  std::int64_t seconds = std::chrono::sys_days{date}.time_since_epoch().count() * kDaySeconds;
  const bool isDate = value.size() == 8;
  if (!isDate) {
    const int hour = digits(value, 9, 2), minute = digits(value, 11, 2), second = digits(value, 13, 2);
    // A second of 60 admits a leap second.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
    seconds += hour * 3600 + minute * 60 + second;
  }
  return WallTime{seconds, isDate};
}

std::optional<std::int64_t> plainDuration(std::string_view value) {
  if (!value.empty() && value[0] == '+') value.remove_prefix(1);
  if (value.empty() || (value[0] != 'P' && value[0] != 'p')) return std::nullopt;
  std::int64_t total = 0;
  std::int64_t number = -1;
  bool time = false;
  bool any = false;
  for (std::size_t i = 1; i < value.size(); ++i) {
    // Lowercase ASCII letters become uppercase by subtracting 32.
    const char c = static_cast<char>(value[i] >= 'a' && value[i] <= 'z' ? value[i] - 32 : value[i]);
    if (c >= '0' && c <= '9') {
      // A number of -1 means no digits since the last unit. For "P2DT3H": 2 then D gives 172800, T
      // switches to time units, and 3 then H adds 10800, for 183600.
      number = (number < 0 ? 0 : number) * 10 + (c - '0');
      // The cap keeps number times the largest unit within int64.
      if (number > 1'000'000'000) return std::nullopt;
      continue;
    }
    if (c == 'T' && number < 0 && !time) {
      time = true;
      continue;
    }
    if (number < 0) return std::nullopt;
    std::int64_t unit = 0;
    if (!time && c == 'W') unit = 7 * kDaySeconds;
    else if (!time && c == 'D') unit = kDaySeconds;
    else if (time && c == 'H') unit = 3600;
    else if (time && c == 'M') unit = 60;
    else if (time && c == 'S') unit = 1;
    else return std::nullopt;
    total += number * unit;
    number = -1;
    any = true;
  }
  // Digits with no unit after them, or no unit at all ("P", "PT"), are rejected.
  if (number >= 0 || !any) return std::nullopt;
  return total;
}

bool farFromWindow(const EventSeen& e, double windowStart, double windowEnd) {
  // Anything that is not sure stays near: several starts, both DTEND and DURATION, recurrence, or
  // no plain start.
  if (e.starts != 1 || e.ends + e.durations > 1 || e.recurs || !e.start) return false;
  if ((e.ends && !e.end) || (e.durations && !e.duration)) return false;
  const std::int64_t start = e.start->seconds;
  std::int64_t end = start + (e.start->isDate ? kDaySeconds : 0);
  // The end is the latest of a date's one day, DTEND and start plus DURATION.
  if (e.end) end = std::max(end, e.end->seconds);
  if (e.duration) end = std::max(end, start + *e.duration);
  return static_cast<double>(start) - kPrescanSlackSeconds > windowEnd ||
         static_cast<double>(end) + kPrescanSlackSeconds < windowStart;
}

}  // namespace calpeek::ical
