// The cost of a rule to libical, from the rule's parts alone.
#include "calendar/ical/rule_cost.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "calendar/ical/civil.h"

namespace calpeek::ical {

namespace {

template <std::size_t N>
std::vector<int> values(const short (&by)[N]) {
  std::vector<int> v;
  for (std::size_t i = 0; i < N && by[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) v.push_back(by[i]);
  return v;
}

std::uint64_t countOr1(std::size_t n) { return n ? n : 1; }

// libical's search for a period with an instance stops in this year.
constexpr int kSearchLimitYear = 20000;

// 0 Sunday to 6 Saturday; 1970-01-01 was a Thursday.
int weekdayOf(int year, int month, int day) {
  icaltimetype t = icaltime_null_time();
  t.year = year;
  t.month = month;
  t.day = day;
  t.is_date = 1;
  return static_cast<int>(((wallDay(t) + 4) % 7 + 7) % 7);
}

struct DayRule {
  int weekday;   // 0 Sunday to 6 Saturday
  int position;  // 0 for every such weekday
};

// The parts of a monthly or yearly rule that decide which days hold
// instances, read as RFC 5545 reads them.
struct DayParts {
  std::vector<int> months, monthDays, yearDays, weekNumbers, positions;
  std::vector<DayRule> days;
  std::uint64_t times = 1;  // instances per day
  int startMonth = 1, startDay = 1;

  bool inMonths(int month) const {
    return months.empty() || std::find(months.begin(), months.end(), month) != months.end();
  }
  static bool onDay(int day, int length, const std::vector<int>& list) {
    for (int v : list)
      if (day == (v > 0 ? v : length + v + 1)) return true;
    return false;
  }
  // Whether `day` of a span of `length` days whose first is weekday `first`
  // is picked by BYDAY, positions counted within the span.
  bool byDay(int day, int length, int first) const {
    const int weekday = (first + day - 1) % 7;
    for (const DayRule& d : days) {
      if (d.weekday != weekday) continue;
      if (d.position == 0) return true;
      if (d.position > 0 && (day - 1) / 7 + 1 == d.position) return true;
      if (d.position < 0 && (length - day) / 7 + 1 == -d.position) return true;
    }
    return false;
  }
  // Days of one month, as libical expands a month: BYMONTHDAY (else
  // DTSTART's day), replaced by BYDAY, or limited by it when BYMONTHDAY is
  // there.
  std::uint64_t daysOfMonth(int year, int month) const {
    const int length = icaltime_days_in_month(month, year);
    const int first = weekdayOf(year, month, 1);
    std::uint64_t n = 0;
    for (int day = 1; day <= length; ++day) {
      const bool onMonthDay = monthDays.empty() ? day == startDay : onDay(day, length, monthDays);
      bool picked = onMonthDay;
      if (!days.empty()) picked = byDay(day, length, first) && (monthDays.empty() || onMonthDay);
      n += picked ? 1 : 0;
    }
    return n;
  }
  std::uint64_t monthly(int year, int month) const {
    if (!inMonths(month)) return 0;
    return daysOfMonth(year, month);
  }
  // Days of one year, as libical expands a year: BYYEARDAY, else BYWEEKNO,
  // else BYMONTH's months (DTSTART's without one); BYDAY within each month
  // when BYMONTH is there, else within the year.
  std::uint64_t yearly(int year) const {
    const int length = icaltime_days_in_year(year);
    const int first = weekdayOf(year, 1, 1);
    if (!yearDays.empty()) {
      std::uint64_t n = 0;
      for (int day = 1; day <= length; ++day)
        n += onDay(day, length, yearDays) && (days.empty() || byDay(day, length, first)) ? 1 : 0;
      return n;
    }
    if (!weekNumbers.empty()) return weekNumbers.size() * (days.empty() ? 1 : days.size());
    if (!months.empty()) {
      std::uint64_t n = 0;
      for (int month : months) n += daysOfMonth(year, month);
      return n;
    }
    if (days.empty()) return daysOfMonth(year, startMonth);
    // Within the year, limited to BYMONTHDAY's days of DTSTART's month.
    std::uint64_t n = 0;
    int month = 1, day = 1;
    for (int i = 1; i <= length; ++i) {
      const int monthLength = icaltime_days_in_month(month, year);
      const bool limited = monthDays.empty() || (month == startMonth && onDay(day, monthLength, monthDays));
      n += byDay(i, length, first) && limited ? 1 : 0;
      if (++day > monthLength) day = 1, ++month;
    }
    return n;
  }
  // Whether a period of `n` days holds one that BYSETPOS picks: libical
  // counts positions in days, whatever the times of day.
  bool holds(std::uint64_t n) const {
    if (!n) return false;
    if (positions.empty()) return true;
    for (int p : positions)
      if (static_cast<std::uint64_t>(std::abs(p)) <= n) return true;
    return false;
  }
};

// The Gregorian calendar repeats every 400 years, and a rule's periods
// repeat with it: past this many, a search finds nothing new.
std::uint64_t cycle(std::uint64_t periodsIn400Years, int interval) {
  return periodsIn400Years / std::gcd(periodsIn400Years, static_cast<std::uint64_t>(interval));
}

}  // namespace

RuleCost ruleCost(const icalrecurrencetype& rule, const icaltimetype& start) {
  RuleCost cost;
  const auto freq = rule.freq;
  const int interval = std::max<int>(rule.interval, 1);
  DayParts parts;
  parts.months = values(rule.by_month);
  parts.monthDays = values(rule.by_month_day);
  parts.yearDays = values(rule.by_year_day);
  parts.weekNumbers = values(rule.by_week_no);
  parts.positions = values(rule.by_set_pos);
  for (int d : values(rule.by_day))
    parts.days.push_back({static_cast<int>(icalrecurrencetype_day_day_of_week(static_cast<short>(d))) - 1,
                          icalrecurrencetype_day_position(static_cast<short>(d))});
  parts.startMonth = start.month;
  parts.startDay = start.day;
  const std::size_t seconds = values(rule.by_second).size(), minutes = values(rule.by_minute).size(),
                    hours = values(rule.by_hour).size();
  parts.times = countOr1(seconds) * countOr1(minutes) * countOr1(hours);

  // What libical refuses outright costs nothing: RFC 5545's "N/A" pairs, and
  // the parts of a year it cannot combine.
  const bool weekly = freq == ICAL_WEEKLY_RECURRENCE, monthly = freq == ICAL_MONTHLY_RECURRENCE,
             yearly = freq == ICAL_YEARLY_RECURRENCE;
  if ((!yearly && !parts.weekNumbers.empty()) ||
      ((weekly || monthly || freq == ICAL_DAILY_RECURRENCE) && !parts.yearDays.empty()) ||
      (weekly && !parts.monthDays.empty()) ||
      (yearly && !parts.yearDays.empty() &&
       (!parts.weekNumbers.empty() || !parts.months.empty() || !parts.monthDays.empty())) ||
      (yearly && !parts.weekNumbers.empty() &&
       (!parts.monthDays.empty() || (!parts.months.empty() && parts.days.empty())))) {
    cost.refused = true;
    return cost;
  }

  // Candidates made per period: the parts that expand it; a monthly or
  // yearly period's days are worked out below.
  std::uint64_t candidates = 1;
  switch (freq) {
    case ICAL_SECONDLY_RECURRENCE: break;
    case ICAL_MINUTELY_RECURRENCE: candidates = countOr1(seconds); break;
    case ICAL_HOURLY_RECURRENCE: candidates = countOr1(seconds) * countOr1(minutes); break;
    case ICAL_DAILY_RECURRENCE: candidates = parts.times; break;
    case ICAL_WEEKLY_RECURRENCE: candidates = countOr1(parts.days.size()) * parts.times; break;
    default: break;
  }
  // Each candidate is checked against every value of the parts that limit it
  // at this frequency.
  std::size_t limiting = parts.months.size();
  if (!weekly && !monthly && !yearly) limiting += parts.monthDays.size() + parts.days.size() + parts.yearDays.size();
  if (freq == ICAL_SECONDLY_RECURRENCE || freq == ICAL_MINUTELY_RECURRENCE || freq == ICAL_HOURLY_RECURRENCE)
    limiting += hours;
  if (freq == ICAL_SECONDLY_RECURRENCE || freq == ICAL_MINUTELY_RECURRENCE) limiting += minutes;
  if (freq == ICAL_SECONDLY_RECURRENCE) limiting += seconds;
  if (yearly) limiting = 0;
  const std::uint64_t perCandidate = 1 + limiting / 16;
  cost.perCandidate = perCandidate;
  cost.perPeriod = candidates * perCandidate;
  // A weekly rule that starts in year 1 costs libical's calendar milliseconds
  // a step, as long as a BYDAY's week reaches back into year 0.
  if (weekly && !parts.days.empty() && start.year < 2) cost.perPeriod *= 8192;
  if (!monthly && !yearly) return cost;

  // A monthly or yearly period costs libical a pass over its days for each
  // BYDAY and BYMONTHDAY value, cheap next to an instance, and the instances
  // of its days.
  const std::uint64_t length = monthly ? 31 : 366;
  const std::uint64_t values = parts.days.size() + parts.monthDays.size() + parts.yearDays.size() +
                               parts.weekNumbers.size();
  const std::uint64_t expanding = 1 + length * (1 + values) / 64;
  // BYWEEKNO's weeks are libical's own: which of their days a year holds is
  // not worked out here, so with anything that could leave a year without
  // one, libical may search to its limit. Without BYDAY, or with week 53,
  // it writes past its table of days.
  if (!parts.weekNumbers.empty()) {
    if (parts.days.empty() ||
        std::any_of(parts.weekNumbers.begin(), parts.weekNumbers.end(), [](int w) { return std::abs(w) > 52; })) {
      cost.unsafe = true;
      return cost;
    }
    cost.perPeriod = expanding;
    cost.candidatesPerPeriod = 7 * parts.weekNumbers.size() * parts.times;
    if (!parts.months.empty() || !parts.positions.empty())
      cost.searched = static_cast<std::uint64_t>(std::max(0, kSearchLimitYear - start.year)) / interval;
    return cost;
  }

  // Periods are months or years from the start's; a month's or a year's days
  // depend on its length and first weekday alone, so each kind is worked out
  // once. libical searches for the first period with a day, and each later
  // step may pass as many empty periods as lie between two with days.
  const std::uint64_t periods = monthly ? cycle(4800, interval) : cycle(400, interval);
  std::vector<std::int64_t> known(monthly ? 12 * 7 * 2 : 7 * 2, -1);
  std::uint64_t most = 0, first = 0, last = 0, gap = 0;
  bool any = false;
  int year = start.year, month = start.month;
  for (std::uint64_t i = 0; i < periods && year < kSearchLimitYear; ++i) {
    const bool leap = icaltime_days_in_year(year) == 366;
    const int firstDay = weekdayOf(year, monthly ? month : 1, 1);
    auto& n = known[static_cast<std::size_t>(((monthly ? month - 1 : 0) * 7 + firstDay) * 2 + (leap ? 1 : 0))];
    if (n < 0) {
      n = static_cast<std::int64_t>(monthly ? parts.monthly(year, month) : parts.yearly(year));
      cost.ownSteps += expanding;
    }
    if (parts.holds(static_cast<std::uint64_t>(n))) {
      if (!any) first = i;
      else gap = std::max(gap, i - last);
      any = true;
      last = i;
      most = std::max(most, static_cast<std::uint64_t>(n));
    }
    if (monthly) {
      const int m = month - 1 + interval;
      year += m / 12;
      month = m % 12 + 1;
    } else {
      year += interval;
    }
  }
  cost.ownSteps += periods / 64;
  if (!any) {
    cost.never = true;
    return cost;
  }
  gap = std::max(gap, first + periods - last);
  // BYSETPOS leaves libical only the days it picks to go through.
  if (!parts.positions.empty()) most = std::min<std::uint64_t>(most, parts.positions.size());
  cost.perPeriod = expanding;
  cost.candidatesPerPeriod = most * parts.times;
  cost.searched = first + gap;
  // Before 1583 libical reckons in the Julian calendar, whose weekdays and
  // leap years differ: its first instance may come up to a cycle of weekdays
  // later than worked out here.
  if (start.year < 1583) cost.searched += (monthly ? 12 : 1) * 28;
  cost.firstHolding = first;
  return cost;
}

std::uint64_t walkCost(const RuleCost& cost, std::uint64_t periods, std::uint64_t calls) {
  // libical goes through the candidates of the first period that lie before
  // the start within one call: a whole period's, at worst.
  const std::uint64_t candidates = std::min(periods * cost.candidatesPerPeriod, calls + cost.candidatesPerPeriod);
  return cost.ownSteps + cost.searched * cost.perPeriod + periods * cost.perPeriod + candidates * cost.perCandidate;
}

std::uint64_t affordablePeriods(const RuleCost& cost, std::uint64_t steps, std::uint64_t calls) {
  const std::uint64_t fixed = cost.ownSteps + cost.searched * cost.perPeriod;
  if (steps <= fixed) return 0;
  const std::uint64_t left = steps - fixed;
  // Before the calls run out, each period pays for its candidates too.
  std::uint64_t periods = left / (cost.perPeriod + cost.candidatesPerPeriod * cost.perCandidate);
  const std::uint64_t most = calls + cost.candidatesPerPeriod;
  if (cost.candidatesPerPeriod && periods * cost.candidatesPerPeriod >= most && left > most * cost.perCandidate)
    periods = std::max(periods, (left - most * cost.perCandidate) / cost.perPeriod);
  return periods;
}

namespace {

std::int64_t monthsOf(std::int64_t wall) {
  const icaltimetype t = wallTime(wall, true);
  return static_cast<std::int64_t>(t.year) * 12 + t.month - 1;
}

std::int64_t fixedLength(const icalrecurrencetype& rule) {
  switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE: return 1;
    case ICAL_MINUTELY_RECURRENCE: return 60;
    case ICAL_HOURLY_RECURRENCE: return 3600;
    case ICAL_DAILY_RECURRENCE: return kDay;
    case ICAL_WEEKLY_RECURRENCE: return 7 * kDay;
    default: return 0;
  }
}

}  // namespace

std::uint64_t periodsBetween(const icalrecurrencetype& rule, std::int64_t from, std::int64_t until) {
  if (until < from) return 0;
  const std::int64_t interval = std::max<int>(rule.interval, 1);
  if (const std::int64_t length = fixedLength(rule))
    return static_cast<std::uint64_t>((until - from) / (length * interval)) + 1;
  std::int64_t apart = monthsOf(until) - monthsOf(from);
  if (rule.freq == ICAL_YEARLY_RECURRENCE) apart = wallTime(until, true).year - wallTime(from, true).year;
  return static_cast<std::uint64_t>(apart / interval) + 1;
}

std::int64_t afterPeriods(const icalrecurrencetype& rule, std::int64_t from, std::uint64_t periods) {
  const std::int64_t interval = std::max<int>(rule.interval, 1);
  // The shortest a month or a year can be, so that no more are walked.
  std::int64_t length = fixedLength(rule);
  if (!length) length = rule.freq == ICAL_MONTHLY_RECURRENCE ? 28 * kDay : 365 * kDay;
  const auto span = static_cast<std::int64_t>(std::min<std::uint64_t>(periods, 1'000'000'000'000ull / length));
  return from + span * length * interval;
}

}  // namespace calpeek::ical
