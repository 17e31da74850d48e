// Following the common rule shapes without libical: each period computed
// from the rule, the first one that can reach the window found by
// arithmetic, a COUNT's instances before it counted the same way.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <functional>

#include "calendar/ical/rule.h"

namespace calpeek::ical::fast {

// As calpeek::ical::followRule, instance for instance and bound for bound;
// rules of other shapes, and walks that would reach a bound, go to it.
bool followRule(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                const WallClock& clock, const std::function<bool(const icaltimetype&)>& emit);

}  // namespace calpeek::ical::fast
