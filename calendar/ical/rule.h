// Walking one RRULE (recurrence.h) within fixed bounds whatever the rule
// says.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <functional>

#include "calendar/ical/budget.h"
#include "calendar/ical/series.h"
#include "calendar/ical/wall_clock.h"

namespace calpeek::ical {

// Bounds on the work one recurrence rule may cost in one query: periods of
// the rule looked at, occurrences given. Occurrences past them are not
// listed.
inline constexpr int kMaxRuleSteps = 50000;
inline constexpr int kMaxOccurrencesPerEvent = 10000;

// How a walk ended: with every instance, or cut short by a bound or by the
// file's budget, so that instances may be missing.
enum class RuleEnd { whole, bound, budget };

// Feeds `emit` the wall-clock starts of one RRULE of series `s` that fall in
// [lowWall, highWall]; `emit` tells whether it kept the instance. The walk's
// work is paid for from `budget`.
RuleEnd followRule(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                   const WallClock& clock, Budget& budget, const std::function<bool(const icaltimetype&)>& emit);

}  // namespace calpeek::ical
