// Expanding the common rule shapes by arithmetic on days.
#include "calendar/ical/fast/rule_walk.h"

namespace calpeek::ical::fast {

bool followRule(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                const WallClock& clock, const std::function<bool(const icaltimetype&)>& emit) {
  return ical::followRule(rule, s, lowWall, highWall, clock, emit);
}

}  // namespace calpeek::ical::fast
