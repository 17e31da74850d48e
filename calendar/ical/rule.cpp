// Following one RRULE through libical, bounded and close to the window.
#include "calendar/ical/rule.h"

#include <algorithm>
#include <vector>

#include "calendar/ical/civil.h"

namespace calpeek::ical {

namespace {

template <std::size_t N>
void clear(short (&by)[N]) {
  by[0] = ICAL_RECURRENCE_ARRAY_MAX;
}

bool belowMonthly(icalrecurrencetype_frequency freq) {
  return freq == ICAL_DAILY_RECURRENCE || freq == ICAL_HOURLY_RECURRENCE || freq == ICAL_MINUTELY_RECURRENCE ||
         freq == ICAL_SECONDLY_RECURRENCE;
}

// What libical 3.0 gets wrong in a rule, done here on a rule relaxed of it.
struct Repairs {
  // Days of the month, negative from its end, in rules of days or less:
  // libical matches no day for them.
  std::vector<int> monthDays;
  // BYSETPOS in rules of weeks or less, which libical ignores.
  std::vector<int> positions;
  std::int64_t period = 0;  // seconds of the set BYSETPOS picks from
  int weekStart = 1;        // 0 Sunday to 6 Saturday
};

Repairs repairsOf(icalrecurrencetype& rule) {
  Repairs r;
  if (belowMonthly(rule.freq)) {
    bool negative = false;
    for (std::size_t i = 0; i < parts(rule.by_month_day); ++i) negative = negative || rule.by_month_day[i] < 0;
    if (negative) {
      for (std::size_t i = 0; i < parts(rule.by_month_day); ++i) r.monthDays.push_back(rule.by_month_day[i]);
      clear(rule.by_month_day);
    }
  }
  if (parts(rule.by_set_pos) && (belowMonthly(rule.freq) || rule.freq == ICAL_WEEKLY_RECURRENCE)) {
    for (std::size_t i = 0; i < parts(rule.by_set_pos); ++i)
      if (rule.by_set_pos[i] != 0) r.positions.push_back(rule.by_set_pos[i]);
    clear(rule.by_set_pos);
    if (r.positions.empty()) return r;
    switch (rule.freq) {
      case ICAL_WEEKLY_RECURRENCE: r.period = 7 * kDay; break;
      case ICAL_DAILY_RECURRENCE: r.period = kDay; break;
      case ICAL_HOURLY_RECURRENCE: r.period = 3600; break;
      case ICAL_MINUTELY_RECURRENCE: r.period = 60; break;
      default: r.period = 1; break;
    }
    if (rule.week_start >= ICAL_SUNDAY_WEEKDAY && rule.week_start <= ICAL_SATURDAY_WEEKDAY)
      r.weekStart = static_cast<int>(rule.week_start) - static_cast<int>(ICAL_SUNDAY_WEEKDAY);
  }
  return r;
}

bool onMonthDay(const icaltimetype& t, const std::vector<int>& monthDays) {
  const int length = icaltime_days_in_month(t.month, t.year);
  for (int d : monthDays)
    if (t.day == (d > 0 ? d : length + d + 1)) return true;
  return false;
}

// The set a time belongs to, for BYSETPOS: its week (from the rule's first
// weekday), day, hour, minute or second.
std::int64_t periodOf(std::int64_t wall, const Repairs& r) {
  if (r.period != 7 * kDay) return wall >= 0 ? wall / r.period : (wall - r.period + 1) / r.period;
  const std::int64_t day = wall >= 0 ? wall / kDay : (wall - kDay + 1) / kDay;
  // 1970-01-01 was a Thursday.
  const std::int64_t sinceWeekStart = ((day + 4 - r.weekStart) % 7 + 7) % 7;
  return day - sinceWeekStart;
}

}  // namespace

std::int64_t ruleEnd(const icalrecurrencetype& rule, const Series& s, std::int64_t highWall, const WallClock& clock) {
  // Until the window's end, or the rule's own UNTIL if earlier; libical
  // then never looks past it, even for a rule that matches nothing.
  std::int64_t untilWall = highWall;
  if (!icaltime_is_null_time(rule.until) && sane(rule.until)) {
    std::int64_t own;
    if (icaltime_is_utc(rule.until) && s.zone.kind != Zone::Kind::utc && !rule.until.is_date)
      own = clock.wall(static_cast<Instant>(wallSeconds(rule.until)), s.zone);
    else
      own = wallSeconds(rule.until) + (rule.until.is_date && !s.start.is_date ? kDay - 1 : 0);
    untilWall = std::min(untilWall, own);
  }
  return untilWall;
}

bool Delivery::operator()(const icaltimetype& t) {
  const std::int64_t w = wallSeconds(t);
  if (w > untilWall_) return false;
  if (w < startWall_) return true;
  if (count_ > 0) {
    // DTSTART always counts as the first occurrence, produced by the rule
    // or not.
    if (instances_ == 0 && w != startWall_) ++instances_;
    if (++instances_ > count_) return false;
  }
  if (w < lowWall_) return true;
  icaltimetype wall = t;
  wall.zone = nullptr;
  if (!(emit_(wall) && ++emitted_ >= kMaxOccurrencesPerEvent)) return true;
  cut_ = true;
  return false;
}

bool Delivery::passOver(std::int64_t n, bool firstIsStart) {
  if (n <= 0 || count_ <= 0) return true;
  if (instances_ == 0 && !firstIsStart) ++instances_;
  instances_ += n;
  return instances_ <= count_;
}

bool followRule(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                const WallClock& clock, const std::function<bool(const icaltimetype&)>& emit) {
  if (rule.freq == ICAL_NO_RECURRENCE) return false;
  const bool isDate = s.start.is_date;
  const std::int64_t startWall = wallSeconds(s.start);
  std::int64_t untilWall = ruleEnd(rule, s, highWall, clock);
  if (untilWall < startWall) return false;

  bool cut = false;
  const bool counted = rule.count > 0;
  const int interval = std::max<int>(rule.interval, 1);
  icaltimetype iterationStart = s.start;
  bool jump = false;
  icaltimetype jumpTo = s.start;
  switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
    case ICAL_MINUTELY_RECURRENCE:
    case ICAL_HOURLY_RECURRENCE: {
      // libical's own jump ignores the days between, so the rule starts
      // afresh from the last period boundary before the window instead;
      // and each step of it is a period, so their number is bounded.
      const std::int64_t unit = static_cast<std::int64_t>(interval) *
                                (rule.freq == ICAL_SECONDLY_RECURRENCE   ? 1
                                 : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                                         : 3600);
      std::int64_t from = startWall;
      if (!counted && lowWall > startWall) from = startWall + (lowWall - startWall) / unit * unit;
      if (from + kMaxSubDailyPeriods * unit < untilWall) {
        untilWall = from + kMaxSubDailyPeriods * unit;
        cut = true;
      }
      iterationStart = wallTime(from, isDate);
      break;
    }
    case ICAL_DAILY_RECURRENCE:
    case ICAL_WEEKLY_RECURRENCE: {
      // Jump to a period boundary a week before the window: same weekday
      // and time of day as DTSTART, so libical has nothing to realign.
      const std::int64_t period = interval * kDay * (rule.freq == ICAL_WEEKLY_RECURRENCE ? 7 : 1);
      const std::int64_t target = lowWall - 8 * kDay;
      if (!counted && target > startWall) {
        jumpTo = wallTime(startWall + (target - startWall) / period * period, isDate);
        jump = true;
      }
      break;
    }
    default:
      // Monthly and yearly rules have few periods; libical's jump could
      // search thousands of years for a rule that never matches.
      break;
  }

  const Repairs repairs = repairsOf(rule);
  if (!repairs.positions.empty() && !jump) {
    // The set of the first instance holds times before it, which BYSETPOS
    // counts too: the walk begins a period of the rule earlier.
    const std::int64_t step = static_cast<std::int64_t>(interval) *
                              (rule.freq == ICAL_WEEKLY_RECURRENCE ? 7 * kDay : repairs.period);
    const icaltimetype earlier = wallTime(wallSeconds(iterationStart) - step, isDate);
    if (sane(earlier)) iterationStart = earlier;
  }
  // BYSETPOS picks from whole sets: the walk goes on to the end of the last.
  const std::int64_t walkUntil = untilWall + repairs.period;
  // COUNT is counted here, of what the rule picks.
  const int count = rule.count;
  rule.count = 0;
  rule.until = wallTime(walkUntil, isDate);
  icalrecur_iterator* it = icalrecur_iterator_new(rule, iterationStart);
  if (!it) return cut;
  if (jump && !icalrecur_iterator_set_start(it, jumpTo)) {
    icalrecur_iterator_free(it);
    it = icalrecur_iterator_new(rule, iterationStart);
    if (!it) return cut;
  }
  Delivery deliver(startWall, untilWall, lowWall, count, emit);
  std::vector<icaltimetype> set;
  std::int64_t setPeriod = 0;
  auto flush = [&] {
    const auto n = static_cast<int>(set.size());
    std::vector<int> picked;
    for (int p : repairs.positions) {
      const int i = p > 0 ? p - 1 : n + p;
      if (i >= 0 && i < n) picked.push_back(i);
    }
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    bool more = true;
    for (int i : picked)
      if (more) more = deliver(set[static_cast<std::size_t>(i)]);
    set.clear();
    return more;
  };
  bool more = true;
  int step = 0;
  for (; more && step < kMaxRuleSteps; ++step) {
    const icaltimetype t = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(t)) break;
    const std::int64_t w = wallSeconds(t);
    if (w > walkUntil) break;
    if (!repairs.monthDays.empty() && !onMonthDay(t, repairs.monthDays)) continue;
    if (repairs.positions.empty()) {
      more = deliver(t);
      continue;
    }
    const std::int64_t period = periodOf(w, repairs);
    if (!set.empty() && period != setPeriod) more = flush();
    setPeriod = period;
    set.push_back(t);
  }
  if (more && step >= kMaxRuleSteps) cut = true;
  if (more && !set.empty()) flush();
  icalrecur_iterator_free(it);
  return cut || deliver.cut();
}

}  // namespace calpeek::ical
