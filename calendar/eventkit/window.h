// The query window the adapter hands EventKit. EventKit itself shortens a
// window to its first four years; one that is not finite, or whose end is
// not after its start, is never handed over, so that nothing in the store
// gets a date it could raise on.
#pragma once

#include <cmath>
#include <optional>

#include "calendar/store.h"

namespace calpeek {

// Four years of 365.25 days, as the iCalendar store cuts its windows.
inline constexpr double eventKitMaxWindowSeconds = 4 * 365.25 * 86400;

struct EventKitWindow {
  Instant start;
  Instant end;
};

inline std::optional<EventKitWindow> eventKitWindow(Instant start, Instant end) {
  if (!std::isfinite(start) || !std::isfinite(end) || !(end > start)) return std::nullopt;
  // Far from 1970 the sum may round back to the start itself.
  end = std::fmin(end, start + eventKitMaxWindowSeconds);
  if (!(end > start)) return std::nullopt;
  return EventKitWindow{start, end};
}

}  // namespace calpeek
