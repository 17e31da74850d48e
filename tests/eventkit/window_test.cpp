// The EventKit adapter's query window, run on Linux by check.sh and on a Mac
// by ctest.
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "calendar/eventkit/window.h"

namespace {

int failures = 0;

void expect(double start, double end, std::optional<calpeek::EventKitWindow> want, const char* what) {
  const auto got = calpeek::eventKitWindow(start, end);
  const bool same = got.has_value() == want.has_value() &&
                    (!got || (got->start == want->start && got->end == want->end));
  if (same) return;
  ++failures;
  std::fprintf(stderr, "window_test: %s: got %s", what, got ? "" : "none");
  if (got) std::fprintf(stderr, "[%.17g, %.17g]", got->start, got->end);
  std::fprintf(stderr, "\n");
}

}  // namespace

int main() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double now = 1.7e9;
  constexpr double fourYears = 4 * 365.25 * 86400;
  const auto none = std::nullopt;

  expect(now - 3600, now + 86400, calpeek::EventKitWindow{now - 3600, now + 86400}, "a day");
  expect(now, now + fourYears, calpeek::EventKitWindow{now, now + fourYears}, "exactly four years");
  expect(now, now + 1e12, calpeek::EventKitWindow{now, now + fourYears}, "cut to four years");
  expect(now, 1e300, calpeek::EventKitWindow{now, now + fourYears}, "huge end cut");
  expect(now, inf, none, "endless");
  expect(now, nan, none, "end not a number");
  expect(nan, now, none, "start not a number");
  expect(-inf, now, none, "start at minus infinity");
  expect(now, -inf, none, "hours -1e308 gives minus infinity");
  expect(now, now, none, "empty");
  expect(now, now - 3600, none, "reversed");
  expect(-1e300, -1e300 + 1, none, "too far out for a second to count");
  expect(1e300, inf, none, "both far out");
  return failures == 0 ? 0 : 1;
}
