// Expanding one RRULE period by period: the days of each period that every
// BYxxx part admits, at the times of day the rule gives, less what BYSETPOS
// leaves out.
#include "calendar/ical/recurrence.h"

#include <algorithm>
#include <chrono>

#include "calendar/ical/civil.h"

namespace calpeek::ical {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t dayOf(int year, int month, int day) {
  return sys_days{std::chrono::year{year} / month / day}.time_since_epoch().count();
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int lengthOfMonth(int year, int month) {
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kLengths[month - 1];
}

// 0 Monday to 6 Sunday; 1970-01-01 was a Thursday.
int weekdayOf(std::int64_t day) { return static_cast<int>(((day + 3) % 7 + 7) % 7); }

template <std::size_t N>
std::vector<int> listOf(const short (&by)[N]) {
  std::vector<int> list;
  for (std::size_t i = 0; i < N && by[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) list.push_back(by[i]);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

bool contains(const std::vector<int>& list, int value) { return std::binary_search(list.begin(), list.end(), value); }

// Whether `index` (1 for the first) of `count` things is named by `list`,
// counting negative entries from the end.
bool named(const std::vector<int>& list, int index, int count) {
  return contains(list, index) || contains(list, index - count - 1);
}

constexpr std::int64_t kLastDay = 2932896;  // 9999-12-31

// What the walk costs, in eighths of a step of the budget: a step is about
// what making and checking one instance costs.
constexpr std::uint64_t kPeriodCost = 8;
constexpr std::uint64_t kDayCost = 1;
constexpr std::uint64_t kInstanceCost = 8;
// Steps taken from the budget at a time.
constexpr std::uint64_t kPaidAtOnce = 1024;

}  // namespace

struct Recurrence::Day {
  std::int64_t number;  // days since 1970-01-01
  int year, month, monthDay, yearDay, monthLength, yearLength, weekday;

  explicit Day(std::int64_t n) : number(n) {
    const year_month_day date{sys_days{days{n}}};
    year = static_cast<int>(date.year());
    month = static_cast<int>(static_cast<unsigned>(date.month()));
    monthDay = static_cast<int>(static_cast<unsigned>(date.day()));
    yearDay = static_cast<int>(n - dayOf(year, 1, 1)) + 1;
    monthLength = lengthOfMonth(year, month);
    yearLength = leap(year) ? 366 : 365;
    weekday = weekdayOf(n);
  }

  // The day `count` days on, within the month or to the first of the next.
  void advance(int count) {
    number += count;
    weekday = (weekday + count) % 7;
    yearDay += count;
    monthDay += count;
    if (monthDay <= monthLength) return;
    monthDay = 1;
    if (++month > 12) {
      month = 1;
      yearDay = 1;
      yearLength = leap(++year) ? 366 : 365;
    }
    monthLength = lengthOfMonth(year, month);
  }
};

Recurrence::Recurrence(const icalrecurrencetype& rule, std::int64_t start, bool isDate, Budget* budget)
    : interval_(std::max<std::int64_t>(rule.interval, 1)), start_(start), isDate_(isDate), budget_(budget) {
  switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE: freq_ = Freq::secondly; break;
    case ICAL_MINUTELY_RECURRENCE: freq_ = Freq::minutely; break;
    case ICAL_HOURLY_RECURRENCE: freq_ = Freq::hourly; break;
    case ICAL_DAILY_RECURRENCE: freq_ = Freq::daily; break;
    case ICAL_WEEKLY_RECURRENCE: freq_ = Freq::weekly; break;
    case ICAL_MONTHLY_RECURRENCE: freq_ = Freq::monthly; break;
    default: freq_ = Freq::yearly; break;
  }
  // libical counts Sunday 1 to Saturday 7, and 0 for none: Monday.
  weekStart_ = rule.week_start >= ICAL_SUNDAY_WEEKDAY && rule.week_start <= ICAL_SATURDAY_WEEKDAY
                   ? (static_cast<int>(rule.week_start) + 5) % 7
                   : 0;
  for (int m : listOf(rule.by_month)) months_.push_back(icalrecurrencetype_month_month(static_cast<short>(m)));
  std::sort(months_.begin(), months_.end());
  weekNumbers_ = listOf(rule.by_week_no);
  yearDays_ = listOf(rule.by_year_day);
  monthDays_ = listOf(rule.by_month_day);
  hours_ = listOf(rule.by_hour);
  minutes_ = listOf(rule.by_minute);
  seconds_ = listOf(rule.by_second);
  for (int p : listOf(rule.by_set_pos))
    if (p != 0) positions_.push_back(p);
  // Ordinals count within the month, or within the year of a yearly rule
  // without BYMONTH; other rules may not have them (3.3.10) and match every
  // such weekday.
  const bool ordinals = freq_ == Freq::monthly || freq_ == Freq::yearly;
  ordinalsInYear_ = freq_ == Freq::yearly && months_.empty();
  for (int d : listOf(rule.by_day)) {
    const int weekday = static_cast<int>(icalrecurrencetype_day_day_of_week(static_cast<short>(d)));
    if (weekday < ICAL_SUNDAY_WEEKDAY || weekday > ICAL_SATURDAY_WEEKDAY) continue;
    weekdays_.emplace_back(ordinals ? icalrecurrencetype_day_position(static_cast<short>(d)) : 0, (weekday + 5) % 7);
  }
  std::sort(weekdays_.begin(), weekdays_.end());
  weekdays_.erase(std::unique(weekdays_.begin(), weekdays_.end()), weekdays_.end());

  // What the rule leaves open comes from DTSTART (3.3.10): its day in a
  // yearly or monthly rule, its weekday in a weekly one and in weeks a
  // yearly rule names by number, its time of day.
  const Day first(floorDiv(start, kDay));
  if (yearDays_.empty() && monthDays_.empty() && weekdays_.empty()) {
    if (freq_ == Freq::yearly && weekNumbers_.empty()) {
      if (months_.empty()) months_.push_back(first.month);
      monthDays_.push_back(first.monthDay);
    }
    if (freq_ == Freq::monthly) monthDays_.push_back(first.monthDay);
    if (freq_ == Freq::weekly || (freq_ == Freq::yearly && !weekNumbers_.empty()))
      weekdays_.emplace_back(0, first.weekday);
  }
  if (isDate_) {
    // Dates have no time of day to pick.
    hours_.clear(), minutes_.clear(), seconds_.clear();
  } else {
    const std::int64_t time = start - first.number * kDay;
    if (hours_.empty() && freq_ >= Freq::daily) hours_.push_back(static_cast<int>(time / 3600));
    if (minutes_.empty() && freq_ >= Freq::hourly) minutes_.push_back(static_cast<int>(time % 3600 / 60));
    if (seconds_.empty() && freq_ >= Freq::minutely) seconds_.push_back(static_cast<int>(time % 60));
  }
  origin_ = period_ = periodOf(start);
}

std::int64_t Recurrence::unit() const {
  return freq_ == Freq::hourly ? 3600 : freq_ == Freq::minutely ? 60 : 1;
}

std::int64_t Recurrence::periodOf(std::int64_t wall) const {
  const std::int64_t day = floorDiv(wall, kDay);
  switch (freq_) {
    case Freq::yearly: return Day(day).year;
    case Freq::monthly: {
      const Day d(day);
      return static_cast<std::int64_t>(d.year) * 12 + d.month - 1;
    }
    case Freq::weekly: return floorDiv(day - weekShift(), 7);
    case Freq::daily: return day;
    default: return floorDiv(wall, unit());
  }
}

// Days whose number is this modulo 7 fall on WKST.
std::int64_t Recurrence::weekShift() const { return ((weekStart_ - 3) % 7 + 7) % 7; }

std::int64_t Recurrence::firstDay(std::int64_t period) const {
  switch (freq_) {
    case Freq::yearly: return dayOf(static_cast<int>(period), 1, 1);
    case Freq::monthly: return dayOf(static_cast<int>(floorDiv(period, 12)), static_cast<int>(period - floorDiv(period, 12) * 12) + 1, 1);
    case Freq::weekly: return period * 7 + weekShift();
    case Freq::daily: return period;
    default: return floorDiv(period * unit(), kDay);
  }
}

std::int64_t Recurrence::lastDay(std::int64_t period) const {
  switch (freq_) {
    case Freq::yearly:
    case Freq::monthly: return firstDay(period + 1) - 1;
    case Freq::weekly: return firstDay(period) + 6;
    default: return firstDay(period);
  }
}

// Where week 1 of `year` begins: the first week, from WKST, with four or
// more of its days in the year (3.3.10).
std::int64_t Recurrence::firstWeekOf(int year) const {
  const std::int64_t january = dayOf(year, 1, 1);
  const int before = (weekdayOf(january) - weekStart_ + 7) % 7;
  return january - before + (7 - before >= 4 ? 0 : 7);
}

bool Recurrence::dayMatches(const Day& d) const {
  if (!months_.empty() && !contains(months_, d.month)) return false;
  if (!yearDays_.empty() && !named(yearDays_, d.yearDay, d.yearLength)) return false;
  if (!monthDays_.empty() && !named(monthDays_, d.monthDay, d.monthLength)) return false;
  if (!weekdays_.empty()) {
    bool any = false;
    for (const auto& [ordinal, weekday] : weekdays_) {
      if (weekday != d.weekday) continue;
      if (ordinal == 0) {
        any = true;
        break;
      }
      const int index = ordinalsInYear_ ? d.yearDay : d.monthDay;
      const int length = ordinalsInYear_ ? d.yearLength : d.monthLength;
      if (ordinal == (index - 1) / 7 + 1 || ordinal == -((length - index) / 7 + 1)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  if (!weekNumbers_.empty()) {
    // A day belongs to the week-numbering year whose weeks hold it.
    int year = d.year;
    std::int64_t week1 = firstWeekOf(year);
    if (d.number < week1) week1 = firstWeekOf(--year);
    std::int64_t next = firstWeekOf(year + 1);
    if (d.number >= next) {
      week1 = next;
      next = firstWeekOf(++year + 1);
    }
    if (!named(weekNumbers_, static_cast<int>((d.number - week1) / 7) + 1, static_cast<int>((next - week1) / 7)))
      return false;
  }
  return true;
}

std::int64_t Recurrence::gridPeriodFrom(std::int64_t wall) const {
  const std::int64_t p = floorDiv(wall + unit() - 1, unit());
  const std::int64_t steps = floorDiv(p - origin_ + interval_ - 1, interval_);
  return origin_ + std::max<std::int64_t>(steps, 0) * interval_;
}

void Recurrence::seek(std::int64_t wall) {
  const std::int64_t steps = floorDiv(periodOf(wall) - origin_, interval_);
  const std::int64_t to = origin_ + steps * interval_;
  if (to <= period_) return;
  period_ = to;
  pending_.clear();
  taken_ = 0;
}

// The instances of a day of the rule: its midnight for dates, else the day
// at each time of day the rule gives.
void Recurrence::addTimes(std::int64_t day, std::vector<std::int64_t>& out) const {
  if (isDate_) {
    out.push_back(day * kDay);
    return;
  }
  for (int h : hours_)
    for (int m : minutes_)
      for (int s : seconds_)
        if (h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60) out.push_back(day * kDay + h * 3600 + m * 60 + s);
}

// The instances of the current period, and the period after it. A sub-daily
// rule whose day or hour the rule rules out goes on at the next one.
void Recurrence::expandPeriod() {
  pending_.clear();
  taken_ = 0;
  std::vector<std::int64_t> candidates;
  std::int64_t next = period_ + interval_;
  if (!charge(kPeriodCost)) return;
  if (freq_ >= Freq::daily) {
    const std::int64_t last = lastDay(period_);
    for (Day d(firstDay(period_)); d.number <= last;) {
      if (!months_.empty() && !contains(months_, d.month)) {
        d.advance(d.monthLength - d.monthDay + 1);  // on to the next month
        continue;
      }
      const std::size_t before = candidates.size();
      if (dayMatches(d)) addTimes(d.number, candidates);
      // Checked day by day: one period of a rule may name millions of times.
      if (!charge(kDayCost + kInstanceCost * (candidates.size() - before))) return;
      d.advance(1);
    }
  } else {
    const std::int64_t wall = period_ * unit();
    const std::int64_t day = floorDiv(wall, kDay);
    const std::int64_t time = wall - day * kDay;
    const int h = static_cast<int>(time / 3600);
    const int m = static_cast<int>(time % 3600 / 60);
    if (!dayMatches(Day(day))) {
      next = std::max(next, gridPeriodFrom((day + 1) * kDay));
    } else if (isDate_) {
      addTimes(day, candidates);
      next = std::max(next, gridPeriodFrom((day + 1) * kDay));
    } else if (!hours_.empty() && !contains(hours_, h)) {
      next = std::max(next, gridPeriodFrom(day * kDay + (h + 1) * 3600));
    } else if (freq_ == Freq::hourly) {
      for (int mm : minutes_)
        for (int s : seconds_)
          if (mm >= 0 && mm < 60 && s >= 0 && s < 60) candidates.push_back(day * kDay + h * 3600 + mm * 60 + s);
    } else if (!minutes_.empty() && !contains(minutes_, m)) {
      next = std::max(next, gridPeriodFrom(day * kDay + h * 3600 + (m + 1) * 60));
    } else if (freq_ == Freq::minutely) {
      for (int s : seconds_)
        if (s >= 0 && s < 60) candidates.push_back(day * kDay + h * 3600 + m * 60 + s);
    } else if (seconds_.empty() || contains(seconds_, static_cast<int>(time % 60))) {
      candidates.push_back(wall);
    }
  }
  if (freq_ < Freq::daily && !charge(kInstanceCost * candidates.size())) return;
  period_ = next;
  if (!positions_.empty()) {
    const auto n = static_cast<std::int64_t>(candidates.size());
    std::vector<std::int64_t> picked;
    for (int p : positions_) {
      const std::int64_t i = p > 0 ? p - 1 : n + p;
      if (i >= 0 && i < n) picked.push_back(candidates[static_cast<std::size_t>(i)]);
    }
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    candidates.swap(picked);
  }
  // The set of DTSTART's period holds the times before it, which BYSETPOS
  // counts too; the instances begin at DTSTART.
  for (std::int64_t c : candidates)
    if (c >= start_ && c > last_) pending_.push_back(c);
}

bool Recurrence::beyond(std::int64_t period) const {
  switch (freq_) {
    case Freq::yearly: return period > 9999;
    case Freq::monthly: return period > 9999 * 12 + 11;
    case Freq::weekly: return period * 7 + weekShift() > kLastDay;
    case Freq::daily: return period > kLastDay;
    default: return floorDiv(period * unit(), kDay) > kLastDay;
  }
}

bool Recurrence::charge(std::uint64_t eighths) {
  if (!budget_ || starved_) return !starved_;
  if (eighths > prepaid_) {
    // Paid before it is done, a share at a time; what is left over goes
    // back when the walk ends.
    const std::uint64_t want = std::max<std::uint64_t>(kPaidAtOnce, (eighths - prepaid_ + 7) / 8);
    prepaid_ += 8 * (budget_->refused() ? 0 : budget_->take(Cost::steps, want));
    if (eighths > prepaid_) {
      starved_ = true;
      budget_->markRefused();
      return false;
    }
  }
  prepaid_ -= eighths;
  return true;
}

bool Recurrence::settle() {
  if (budget_ && prepaid_ >= 8) budget_->giveBack(Cost::steps, prepaid_ / 8);
  prepaid_ = 0;
  return !starved_;
}

std::optional<std::int64_t> Recurrence::next(std::int64_t& steps, std::int64_t until) {
  while (taken_ == pending_.size()) {
    if (starved_) return std::nullopt;
    if (beyond(period_) || (freq_ >= Freq::daily ? firstDay(period_) * kDay : period_ * unit()) > until) {
      ended_ = true;
      return std::nullopt;
    }
    if (steps <= 0) return std::nullopt;
    --steps;
    expandPeriod();
  }
  last_ = pending_[taken_++];
  return last_;
}

}  // namespace calpeek::ical
