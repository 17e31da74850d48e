// Following one RRULE, bounded and close to the window.
#include "calendar/ical/rule.h"

#include <algorithm>

#include "calendar/ical/civil.h"
#include "calendar/ical/recurrence.h"

namespace calpeek::ical {

RuleEnd followRule(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                   const WallClock& clock, Budget& budget, const std::function<bool(const icaltimetype&)>& emit) {
  if (rule.freq == ICAL_NO_RECURRENCE) return RuleEnd::whole;
  const bool isDate = s.start.is_date;
  const std::int64_t startWall = wallSeconds(s.start);

  // Until the window's end, or the rule's own UNTIL if earlier.
  std::int64_t untilWall = highWall;
  if (!icaltime_is_null_time(rule.until) && sane(rule.until)) {
    std::int64_t own;
    if (icaltime_is_utc(rule.until) && s.zone.kind != Zone::Kind::utc && !rule.until.is_date)
      own = clock.wall(static_cast<Instant>(wallSeconds(rule.until)), s.zone);
    else
      own = wallSeconds(rule.until) + (rule.until.is_date && !isDate ? kDay - 1 : 0);
    untilWall = std::min(untilWall, own);
  }
  if (untilWall < startWall) return RuleEnd::whole;

  Recurrence recurrence(rule, startWall, isDate, &budget);
  // COUNT is counted from DTSTART; without it the walk begins at the
  // window, whole periods of the rule before it, so that BYSETPOS picks
  // from whole sets.
  const bool counted = rule.count > 0;
  if (!counted && lowWall > startWall) recurrence.seek(lowWall);
  std::int64_t steps = kMaxRuleSteps;
  int emitted = 0;
  int instances = 0;
  // How the walk ended, once the work it did is paid for.
  auto end = [&](bool cut) {
    if (!recurrence.settle()) return RuleEnd::budget;
    return cut ? RuleEnd::bound : RuleEnd::whole;
  };
  while (const auto w = recurrence.next(steps, untilWall)) {
    if (*w > untilWall) return end(false);
    if (counted) {
      // DTSTART always counts as the first occurrence, produced by the rule
      // or not.
      if (instances == 0 && *w != startWall) ++instances;
      if (++instances > rule.count) return end(false);
    }
    if (*w < lowWall) continue;
    if (emit(wallTime(*w, isDate)) && ++emitted >= kMaxOccurrencesPerEvent) return end(true);
  }
  return end(!recurrence.ended());
}

}  // namespace calpeek::ical
