// Expanding the common rule shapes by arithmetic on days. A rule's periods
// (every INTERVAL-th day, week, month or year from DTSTART's) each hold a
// few days, all at DTSTART's time of day; the first period that can reach
// the window is computed, not walked to, and for a COUNT so is the number
// of instances before it.
#include "calendar/ical/fast/rule_walk.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "calendar/ical/civil.h"
#include "calendar/ical/fast/eligibility.h"

namespace calpeek::ical::fast {

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

// C++ division truncates toward zero, so one is taken off when the remainder is nonzero and the
// signs differ: floorDiv(-1, 7) is 0 - 1 = -1. ceilDiv negates around it, so ceilDiv(8, 7) =
// -floorDiv(-8, 7) = -(-2) = 2.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

// 0 Sunday to 6 Saturday; 1970-01-01 was a Thursday.
int weekdayOf(std::int64_t day) { return static_cast<int>(((day + 4) % 7 + 7) % 7); }

// Days since 1970-01-01 through chrono's civil calendar, so dayOf(1970, 1, 2) is 1; negative
// before 1970.
std::int64_t dayOf(int year, int month, int day) {
  return sys_days{std::chrono::year{year} / static_cast<unsigned>(month) / static_cast<unsigned>(day)}
      .time_since_epoch()
      .count();
}

// Gregorian leap rule: 1900 gives February 28 days and 2000 gives 29. `month` must be 1 to 12 or
// the table is read out of range.
int monthLength(int year, int month) {
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kLengths[month - 1];
}

template <std::size_t N>
std::vector<int> partsOf(const short (&by)[N]) {
  return std::vector<int>(by, by + parts(by));
}

// The days of one rule's periods.
class Periods {
 public:
  // BYDAY codes split into plain weekdays (position 0, every such weekday) and ordinal ones such
  // as 2TU. Weekdays are renumbered so 0 is Sunday, matching weekdayOf.
  Periods(const icalrecurrencetype& rule, std::int64_t firstDay) : freq_(rule.freq), interval_(rule.interval) {
    for (int code : partsOf(rule.by_day)) {
      const int weekday = static_cast<int>(icalrecurrencetype_day_day_of_week(static_cast<short>(code))) - 1;
      const int position = icalrecurrencetype_day_position(static_cast<short>(code));
      (position == 0 ? weekdays_ : nth_).push_back({position, weekday});
    }
    monthDays_ = partsOf(rule.by_month_day);
    months_ = partsOf(rule.by_month);
    std::sort(months_.begin(), months_.end());
    // Distinct months keep months_.size(), which mostPerPeriod multiplies by, from counting a
    // month twice.
    months_.erase(std::unique(months_.begin(), months_.end()), months_.end());
    // Any WKST outside Sunday to Saturday falls back to 1, Monday, in the 0-is-Sunday numbering.
    weekStart_ = rule.week_start >= ICAL_SUNDAY_WEEKDAY && rule.week_start <= ICAL_SATURDAY_WEEKDAY
                     ? static_cast<int>(rule.week_start) - static_cast<int>(ICAL_SUNDAY_WEEKDAY)
                     : 1;
    first_ = firstDay;
    const year_month_day date{sys_days{std::chrono::days{firstDay}}};
    year_ = static_cast<int>(date.year());
    month_ = static_cast<int>(static_cast<unsigned>(date.month()));
    dayOfMonth_ = static_cast<int>(static_cast<unsigned>(date.day()));
    if (freq_ == ICAL_WEEKLY_RECURRENCE) {
      // The first day of the week holding DTSTART: a Thursday (4) start with Monday weeks gives (4
      // - 1 + 7) % 7 = 3, the Monday three days before.
      weekFirst_ = firstDay - (weekdayOf(firstDay) - weekStart_ + 7) % 7;
      std::vector<int> days;
      for (const auto& [position, weekday] : weekdays_) days.push_back(weekday);
      // A weekly rule without BYDAY repeats on DTSTART's own weekday.
      if (days.empty()) days.push_back(weekdayOf(firstDay));
      // Offsets from the week's first day, sorted so each period's days come out ascending. With
      // Monday weeks, SU gives offset 6.
      for (int weekday : days) weekOffsets_.push_back((weekday - weekStart_ + 7) % 7);
      std::sort(weekOffsets_.begin(), weekOffsets_.end());
      weekOffsets_.erase(std::unique(weekOffsets_.begin(), weekOffsets_.end()), weekOffsets_.end());
    }
  }

  // Days of period `k`, ascending, none before the first day.
  void days(std::int64_t k, std::vector<std::int64_t>& out) const {
    out.clear();
    switch (freq_) {
      case ICAL_DAILY_RECURRENCE: {
        // A daily period is one day; BYDAY only filters it, never adds days.
        const std::int64_t day = first_ + k * interval_;
        if (weekdays_.empty() || onWeekday(day)) out.push_back(day);
        return;
      }
      case ICAL_WEEKLY_RECURRENCE:
        for (int offset : weekOffsets_) out.push_back(weekFirst_ + 7 * interval_ * k + offset);
        break;
      case ICAL_MONTHLY_RECURRENCE: {
        // Months are counted as year * 12 + month - 1 so intervals carry across years: November
        // 2024 plus k * interval = 3 lands on index 2025 * 12 + 1, February 2025.
        const std::int64_t index = year_ * 12LL + (month_ - 1) + k * interval_;
        monthDays(static_cast<int>(floorDiv(index, 12)), static_cast<int>(index - floorDiv(index, 12) * 12) + 1, out);
        break;
      }
      default: {
        // Yearly periods hold the BYMONTH months, or DTSTART's month when BYMONTH is absent.
        const int year = static_cast<int>(year_ + k * interval_);
        if (months_.empty()) {
          monthDays(year, month_, out);
        } else {
          for (int month : months_) monthDays(year, month, out);
        }
        break;
      }
    }
    // Sorting and deduplicating merges a day named by both BYMONTHDAY and BYDAY into one instance.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    // Period 0 can hold days before DTSTART, such as the Monday of a week whose start is a
    // Thursday; those are dropped.
    if (k == 0) out.erase(out.begin(), std::lower_bound(out.begin(), out.end(), first_));
  }

  // The first period with a day on or after `day`.
  std::int64_t periodFrom(std::int64_t day) const {
    std::int64_t k = 0;
    switch (freq_) {
      // Daily example: first_ 0, interval 3, day 7 gives ceil(7 / 3) = 3, the period on day 9.
      case ICAL_DAILY_RECURRENCE: k = ceilDiv(day - first_, interval_); break;
      // Subtracting 6 counts a week whose last day reaches `day`: interval 1, weekFirst_ 0, day 10
      // gives ceilDiv(4, 7) = 1, the week of days 7 to 13.
      case ICAL_WEEKLY_RECURRENCE: k = ceilDiv(day - 6 - weekFirst_, 7LL * interval_); break;
      case ICAL_MONTHLY_RECURRENCE: {
        const year_month_day date{sys_days{std::chrono::days{day}}};
        const std::int64_t index = static_cast<int>(date.year()) * 12LL + static_cast<unsigned>(date.month()) - 1;
        // The first period whose month is not before `day`'s month. Its days may still all fall
        // before `day`, but no later period is skipped.
        k = ceilDiv(index - (year_ * 12LL + month_ - 1), interval_);
        break;
      }
      default: {
        const year_month_day date{sys_days{std::chrono::days{day}}};
        k = ceilDiv(static_cast<int>(date.year()) - year_, interval_);
        break;
      }
    }
    // A `day` before the start gives a negative k, clamped to period 0.
    return std::max<std::int64_t>(k, 0);
  }

  // The first day period `k` could hold.
  std::int64_t periodStart(std::int64_t k) const {
    switch (freq_) {
      // Serves as the loop bound in followRule: the earliest day of each period, whether or not
      // the rule puts an instance there.
      case ICAL_DAILY_RECURRENCE: return first_ + k * interval_;
      case ICAL_WEEKLY_RECURRENCE: return weekFirst_ + 7 * interval_ * k;
      case ICAL_MONTHLY_RECURRENCE: {
        const std::int64_t index = year_ * 12LL + (month_ - 1) + k * interval_;
        return dayOf(static_cast<int>(floorDiv(index, 12)), static_cast<int>(index - floorDiv(index, 12) * 12) + 1, 1);
      }
      default: return dayOf(static_cast<int>(year_ + k * interval_), 1, 1);
    }
  }

  // How many days periods 0 to k - 1 hold together.
  std::int64_t daysBefore(std::int64_t k, std::vector<std::int64_t>& scratch) const {
    if (k <= 0) return 0;
    if (freq_ == ICAL_DAILY_RECURRENCE) {
      // Without BYDAY each daily period holds exactly one day.
      if (weekdays_.empty()) return k;
      // The weekdays repeat every seven periods, or every one when the
      // interval is a number of weeks.
      const std::int64_t cycle = interval_ % 7 == 0 ? 1 : 7;
      // Interval 2 with BYDAY=MO,WE,FR uses a cycle of 7: days first_ + 0, 2, ..., 12 cover each
      // weekday once. Count the matching ones per cycle, multiply by whole cycles, then add those
      // in the partial cycle.
      std::int64_t perCycle = 0, partial = 0;
      for (std::int64_t j = 0; j < cycle; ++j) {
        const bool on = onWeekday(first_ + j * interval_);
        perCycle += on;
        if (j < k % cycle) partial += on;
      }
      return k / cycle * perCycle + partial;
    }
    if (freq_ == ICAL_WEEKLY_RECURRENCE) {
      // Only period 0 is trimmed, so every later week holds all offsets. BYDAY=MO,TH from a
      // Thursday start: period 0 holds 1 day, so k = 3 gives 1 + 2 * 2 = 5.
      days(0, scratch);
      return static_cast<std::int64_t>(scratch.size()) + (k - 1) * static_cast<std::int64_t>(weekOffsets_.size());
    }
    // Month lengths and weekday counts differ between months, so monthly and yearly periods are
    // each computed and counted.
    std::int64_t n = 0;
    for (std::int64_t j = 0; j < k; ++j) {
      days(j, scratch);
      n += static_cast<std::int64_t>(scratch.size());
    }
    return n;
  }

  // At most how many days a period holds.
  std::int64_t mostPerPeriod() const {
    std::int64_t perMonth = 1;
    if (!monthDays_.empty()) perMonth = static_cast<std::int64_t>(monthDays_.size());
    // A plain weekday falls up to five times in a month and an ordinal once: BYDAY=MO,1FR gives 5
    // + 1 = 6.
    if (!weekdays_.empty() || !nth_.empty())
      perMonth = 5 * static_cast<std::int64_t>(weekdays_.size()) + static_cast<std::int64_t>(nth_.size());
    switch (freq_) {
      case ICAL_DAILY_RECURRENCE: return 1;
      case ICAL_WEEKLY_RECURRENCE: return static_cast<std::int64_t>(weekOffsets_.size());
      case ICAL_MONTHLY_RECURRENCE: return perMonth;
      default: return perMonth * std::max<std::int64_t>(1, static_cast<std::int64_t>(months_.size()));
    }
  }

  // Periods from the one holding `fromDay` to the one holding `toDay`, at most.
  std::int64_t periodsBetween(std::int64_t fromDay, std::int64_t toDay) const {
    const std::int64_t span = std::max<std::int64_t>(0, toDay - fromDay);
    switch (freq_) {
      // Span over the shortest possible period (28-day month, 365-day year), plus 2 for the
      // partial periods at each end: 59 days monthly at interval 1 gives 59 / 28 + 2 = 4.
      case ICAL_DAILY_RECURRENCE: return span / interval_ + 2;
      case ICAL_WEEKLY_RECURRENCE: return span / (7LL * interval_) + 2;
      case ICAL_MONTHLY_RECURRENCE: return span / (28LL * interval_) + 2;
      default: return span / (365LL * interval_) + 2;
    }
  }

 private:
  bool onWeekday(std::int64_t day) const {
    const int weekday = weekdayOf(day);
    // Checks plain weekdays only; ordinal BYDAY entries never filter daily periods.
    for (const auto& w : weekdays_)
      if (w.second == weekday) return true;
    return false;
  }

  // The rule's days of one month; the start's day of the month without any.
  void monthDays(int year, int month, std::vector<std::int64_t>& out) const {
    const int length = monthLength(year, month);
    const std::int64_t first = dayOf(year, month, 1);
    // With no BY lists the month holds DTSTART's day, and none where the month is too short: a
    // 31st start gives nothing in April.
    if (monthDays_.empty() && weekdays_.empty() && nth_.empty()) {
      if (dayOfMonth_ <= length) out.push_back(first + dayOfMonth_ - 1);
      return;
    }
    for (int d : monthDays_) {
      // Negative days count back from the end: -1 in a 30-day month is day 30.
      const int day = d > 0 ? d : length + d + 1;
      if (day >= 1 && day <= length) out.push_back(first + day - 1);
    }
    const int firstWeekday = weekdayOf(first);
    for (const auto& [position, weekday] : weekdays_)
      for (int day = 1 + (weekday - firstWeekday + 7) % 7; day <= length; day += 7) out.push_back(first + day - 1);
    for (const auto& [position, weekday] : nth_) {
      int day;
      if (position > 0) {
        // A month starting on Wednesday (3) with 2TU (2): 1 + (2 - 3 + 7) % 7 = 7 is the first
        // Tuesday, plus 7 gives the 14th.
        day = 1 + (weekday - firstWeekday + 7) % 7 + 7 * (position - 1);
      } else {
        const int lastWeekday = weekdayOf(first + length - 1);
        // From the last such weekday, back a week per step past -1: -1FR in a 31-day month ending
        // on Sunday gives 31 - (0 - 5 + 7) % 7 = 29.
        day = length - (lastWeekday - weekday + 7) % 7 + 7 * (position + 1);
      }
      // An ordinal the month lacks, such as 5MO in a month with four Mondays, adds nothing.
      if (day >= 1 && day <= length) out.push_back(first + day - 1);
    }
  }

  icalrecurrencetype_frequency freq_;
  std::int64_t interval_;
  std::vector<std::pair<int, int>> weekdays_;  // (0, weekday)
  std::vector<std::pair<int, int>> nth_;       // (position, weekday)
  std::vector<int> monthDays_;
  std::vector<int> months_;
  int weekStart_ = 1;
  // DTSTART's date as days since 1970-01-01; year_, month_ and dayOfMonth_ are the same date split
  // up.
  std::int64_t first_ = 0;
  int year_ = 1970, month_ = 1, dayOfMonth_ = 1;
  // Set only for weekly rules, like weekOffsets_.
  std::int64_t weekFirst_ = 0;
  std::vector<int> weekOffsets_;
};

// The years where libical's calendar is RFC 5545's: it counts the days
// before 1582 as the Julian calendar does, and stops far in the future.
constexpr int kFirstYear = 1600;
constexpr int kLastYear = 2500;

// libical's walk of the same rule, from where followRule begins it, could
// reach its bound on steps: leave the rule to it.
bool libicalMightStop(const icalrecurrencetype& rule, const Periods& periods, std::int64_t startWall,
                      std::int64_t lowWall, std::int64_t untilWall) {
  std::int64_t from = startWall;
  const bool counted = rule.count > 0;
  // Uncounted daily and weekly estimates begin at a whole number of periods from the start, at or
  // before eight days ahead of the window. Daily from day 0 with the window at day 100 estimates
  // from day 92. Counted rules keep the start.
  if (!counted && (rule.freq == ICAL_DAILY_RECURRENCE || rule.freq == ICAL_WEEKLY_RECURRENCE)) {
    const std::int64_t period = rule.interval * kDay * (rule.freq == ICAL_WEEKLY_RECURRENCE ? 7 : 1);
    const std::int64_t target = lowWall - 8 * kDay;
    if (target > startWall) from = startWall + (target - startWall) / period * period;
  }
  // Periods in the span times the most days one can hold: an upper count of the steps.
  std::int64_t steps = periods.periodsBetween(floorDiv(from, kDay), floorDiv(untilWall, kDay)) * periods.mostPerPeriod();
  // A COUNT caps the steps at count + 1.
  if (counted) steps = std::min<std::int64_t>(steps, rule.count + 1);
  // An 8-step margin on top; any estimate reaching the bound is left to the libical path.
  return steps + 8 >= kMaxRuleSteps;
}

}  // namespace

bool followRule(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                const WallClock& clock, const std::function<bool(const icaltimetype&)>& emit) {
  // Rules of shapes this walk does not expand go to the libical path.
  if (!walkable(rule)) return ical::followRule(rule, s, lowWall, highWall, clock, emit);
  const bool isDate = s.start.is_date;
  const std::int64_t startWall = wallSeconds(s.start);
  const std::int64_t untilWall = ruleEnd(rule, s, highWall, clock);
  if (untilWall < startWall) return false;
  // Every instance keeps DTSTART's time of day; floorDiv keeps the time of day non-negative for
  // starts before 1970.
  const std::int64_t firstDay = floorDiv(startWall, kDay);
  const std::int64_t timeOfDay = startWall - firstDay * kDay;
  const Periods periods(rule, firstDay);
  // Starts before kFirstYear, ends after kLastYear, or walks libical might cut short all go to the
  // libical path.
  if (s.start.year < kFirstYear || wallTime(untilWall, true).year > kLastYear ||
      libicalMightStop(rule, periods, startWall, lowWall, untilWall))
    return ical::followRule(rule, s, lowWall, highWall, clock, emit);

  Delivery deliver(startWall, untilWall, lowWall, rule.count, emit);
  // Scratch reused across calls on the same thread to avoid allocating per rule.
  thread_local std::vector<std::int64_t> days;
  // The first period that can reach the window, and the instances before it.
  std::int64_t k = periods.periodFrom(ceilDiv(lowWall - timeOfDay, kDay));
  if (rule.count > 0) {
    // For a COUNT, the instances in periods before k still use up the count, so Delivery is told
    // how many were passed over. It is also told whether DTSTART's own day is among period 0's
    // days.
    const std::int64_t before = periods.daysBefore(k, days);
    periods.days(0, days);
    if (!deliver.passOver(before, !days.empty() && days.front() == firstDay)) return deliver.cut();
  }
  // The last day whose instance is not after untilWall.
  const std::int64_t lastDay = floorDiv(untilWall - timeOfDay, kDay);
  // Stops once a period's earliest possible day is past the end, so periods holding no day still
  // advance k.
  for (; periods.periodStart(k) <= lastDay; ++k) {
    periods.days(k, days);
    // Stops as soon as the delivery refuses an instance.
    for (std::int64_t day : days)
      if (!deliver(wallTime(day * kDay + timeOfDay, isDate))) return deliver.cut();
  }
  return deliver.cut();
}

}  // namespace calpeek::ical::fast
