// The sets of the fast path.
#include "calendar/ical/fast/eligibility.h"

#include <cstddef>

#include "calendar/ical/prefilter.h"
#include "calendar/ical/rule.h"

namespace calpeek::ical::fast {

namespace {

// libical gives an instance once for each time a rule names it.
template <std::size_t N>
bool distinct(const short (&by)[N]) {
  const std::size_t n = parts(by);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (by[i] == by[j]) return false;
  return true;
}

bool ordinalDays(const icalrecurrencetype& rule, bool ordinalsAllowed) {
  for (std::size_t i = 0; i < parts(rule.by_day); ++i) {
    const int position = icalrecurrencetype_day_position(rule.by_day[i]);
    if (position != 0 && (!ordinalsAllowed || position < -5 || position > 5)) return false;
  }
  return true;
}

// libical 3.0 puts a Sunday into the week that follows it whatever WKST
// says, so that every other week (INTERVAL) is not always RFC 5545's: the
// shapes where the two agree.
bool weeksAsLibical(const icalrecurrencetype& rule) {
  if (rule.interval <= 1 || parts(rule.by_day) == 0 || rule.week_start == ICAL_SUNDAY_WEEKDAY) return true;
  if (rule.week_start != ICAL_MONDAY_WEEKDAY && rule.week_start != ICAL_NO_WEEKDAY) return false;
  for (std::size_t i = 0; i < parts(rule.by_day); ++i)
    if (icalrecurrencetype_day_day_of_week(rule.by_day[i]) == ICAL_SUNDAY_WEEKDAY) return false;
  return true;
}

}  // namespace

bool ignoredProperty(std::string_view name) { return unreadProperty(name); }

bool ignoredComponent(std::string_view name) { return unreadComponent(name); }

bool textParameter(std::string_view name) {
  return name == "LANGUAGE" || name == "ALTREP" || (name.size() > 2 && name.substr(0, 2) == "X-");
}

bool walkable(const icalrecurrencetype& rule) {
  if (rule.count > 0 && !icaltime_is_null_time(rule.until)) return false;
  if (rule.interval < 1 || rule.rscale || parts(rule.by_second) || parts(rule.by_minute) || parts(rule.by_hour) ||
      parts(rule.by_year_day) || parts(rule.by_week_no) || parts(rule.by_set_pos))
    return false;
  if (!distinct(rule.by_day) || !distinct(rule.by_month_day) || !distinct(rule.by_month)) return false;
  const bool days = parts(rule.by_day) > 0;
  const bool monthDays = parts(rule.by_month_day) > 0;
  const bool months = parts(rule.by_month) > 0;
  switch (rule.freq) {
    case ICAL_DAILY_RECURRENCE:
      return !monthDays && !months && ordinalDays(rule, false);
    case ICAL_WEEKLY_RECURRENCE:
      return !monthDays && !months && ordinalDays(rule, false) && weeksAsLibical(rule);
    case ICAL_MONTHLY_RECURRENCE:
      return !months && !(days && monthDays) && ordinalDays(rule, true);
    case ICAL_YEARLY_RECURRENCE:
      return !(days && monthDays) && ((!days && !monthDays) || months) && ordinalDays(rule, true);
    default:
      return false;
  }
}

}  // namespace calpeek::ical::fast
