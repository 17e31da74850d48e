// The window a listing asks a store for. EventKit reads a predicate's range
// only as far as its first four years; the iCalendar store keeps to the same
// span, so that `events inf` lists the same four years on every platform.
#pragma once

#include <optional>

#include "calendar/store.h"

namespace calpeek {

// Four years of 365.25 days.
inline constexpr double kMaxWindowSeconds = 4 * 365.25 * 86400;

struct QueryWindow {
  Instant start;
  Instant end;
  bool cut;  // the end asked for lay further than four years after the start
};

// [start, end) cut to its first four years, an endless end included; none
// when a bound is NaN, the start is not finite or the end is not after it.
std::optional<QueryWindow> queryWindow(Instant start, Instant end);

}  // namespace calpeek
