// Walking one RRULE, as libical computes it, within fixed bounds whatever
// the rule says.
#pragma once

#include <libical/ical.h>

#include <cstddef>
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

// How many values a BYxxx part of a rule holds.
template <std::size_t N>
std::size_t parts(const short (&by)[N]) {
  std::size_t n = 0;
  while (n < N && by[n] != ICAL_RECURRENCE_ARRAY_MAX) ++n;
  return n;
}

// Where a walk of a rule of series `s` ends, on the series' wall clock: at
// `highWall`, or at the rule's UNTIL if earlier.
std::int64_t ruleEnd(const icalrecurrencetype& rule, const Series& s, std::int64_t highWall, const WallClock& clock);

// What becomes of the instances a walk finds, handed on in order of time:
// those before the series' start are passed over, a COUNT counted (DTSTART
// always its first), those before the window passed over once counted, the
// rest emitted up to kMaxOccurrencesPerEvent kept.
class Delivery {
 public:
  Delivery(std::int64_t startWall, std::int64_t untilWall, std::int64_t lowWall, int count,
           const std::function<bool(const icaltimetype&)>& emit)
      : startWall_(startWall), untilWall_(untilWall), lowWall_(lowWall), count_(count), emit_(emit) {}

  // False once nothing more can be.
  bool operator()(const icaltimetype& t);
  // The same for `n` instances from the series' start on, all before the
  // window, without their times; `firstIsStart` when the first of them is
  // DTSTART itself.
  bool passOver(std::int64_t n, bool firstIsStart);
  // Whether the bound on kept occurrences ended the walk.
  bool cut() const { return cut_; }

 private:
  std::int64_t startWall_, untilWall_, lowWall_;
  int count_;  // 0: not counted
  const std::function<bool(const icaltimetype&)>& emit_;
  std::int64_t instances_ = 0;
  int emitted_ = 0;
  bool cut_ = false;
};

// Feeds `emit` the wall-clock starts of one RRULE of series `s` that fall in
// [lowWall, highWall]; `emit` tells whether it kept the instance. True when
// a bound cut the walk short, so that instances may be missing.
bool followRule(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                const WallClock& clock, const std::function<bool(const icaltimetype&)>& emit);

// A way of following a rule, as followRule does it.
using RuleWalk = bool (*)(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                          const WallClock& clock, const std::function<bool(const icaltimetype&)>& emit);

}  // namespace calpeek::ical
