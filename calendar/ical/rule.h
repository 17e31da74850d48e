// Walking one RRULE, as libical computes it, within fixed bounds whatever
// the rule says.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <functional>

#include "calendar/ical/series.h"
#include "calendar/ical/wall_clock.h"

namespace calpeek::ical {

// Bounds on the work one recurrence rule may cost in one query; occurrences
// past them are not listed.
inline constexpr int kMaxRuleSteps = 50000;
inline constexpr int kMaxOccurrencesPerEvent = 10000;
// Sub-daily rules are followed over at most this many of their periods.
inline constexpr std::int64_t kMaxSubDailyPeriods = 50000;

// Feeds `emit` the wall-clock starts of one RRULE of series `s` that fall in
// [lowWall, highWall]; `emit` tells whether it kept the instance. True when
// a bound cut the walk short, so that instances may be missing.
bool followRule(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                const WallClock& clock, const std::function<bool(const icaltimetype&)>& emit);

// A way of following a rule, as followRule does it.
using RuleWalk = bool (*)(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                          const WallClock& clock, const std::function<bool(const icaltimetype&)>& emit);

}  // namespace calpeek::ical
