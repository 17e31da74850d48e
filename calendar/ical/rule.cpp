// Following one RRULE through libical, bounded and close to the window.
#include "calendar/ical/rule.h"

#include <algorithm>

#include "calendar/ical/civil.h"

namespace calpeek::ical {

void followRule(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                const WallClock& clock, const std::function<bool(const icaltimetype&)>& emit) {
  if (rule.freq == ICAL_NO_RECURRENCE) return;
  const bool isDate = s.start.is_date;
  const std::int64_t startWall = wallSeconds(s.start);

  // Until the window's end, or the rule's own UNTIL if earlier; libical
  // then never looks past it, even for a rule that matches nothing.
  std::int64_t untilWall = highWall;
  if (!icaltime_is_null_time(rule.until) && sane(rule.until)) {
    std::int64_t own;
    if (icaltime_is_utc(rule.until) && s.zone.kind != Zone::Kind::utc && !rule.until.is_date)
      own = clock.wall(static_cast<Instant>(wallSeconds(rule.until)), s.zone);
    else
      own = wallSeconds(rule.until) + (rule.until.is_date && !isDate ? kDay - 1 : 0);
    untilWall = std::min(untilWall, own);
  }
  if (untilWall < startWall) return;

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
      untilWall = std::min(untilWall, from + kMaxSubDailyPeriods * unit);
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

  rule.until = wallTime(untilWall, isDate);
  icalrecur_iterator* it = icalrecur_iterator_new(rule, iterationStart);
  if (!it) return;
  if (jump && !icalrecur_iterator_set_start(it, jumpTo)) {
    icalrecur_iterator_free(it);
    it = icalrecur_iterator_new(rule, iterationStart);
    if (!it) return;
  }
  int emitted = 0;
  for (int step = 0; step < kMaxRuleSteps; ++step) {
    const icaltimetype t = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(t)) break;
    const std::int64_t w = wallSeconds(t);
    if (w > untilWall) break;
    if (w < lowWall) continue;
    icaltimetype wall = t;
    wall.zone = nullptr;
    if (emit(wall) && ++emitted >= kMaxOccurrencesPerEvent) break;
  }
  icalrecur_iterator_free(it);
}

}  // namespace calpeek::ical
