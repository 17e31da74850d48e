#include "calendar/window.h"

#include <cmath>

namespace calpeek {

std::optional<QueryWindow> queryWindow(Instant start, Instant end) {
  if (!std::isfinite(start) || std::isnan(end) || !(end > start)) return std::nullopt;
  const Instant limit = start + kMaxWindowSeconds;
  const bool cut = end > limit;
  if (cut) end = limit;
  // Far enough from 1970 four years are less than a double's step, and the
  // cut window holds nothing.
  if (!(end > start)) return std::nullopt;
  return QueryWindow{start, end, cut};
}

}  // namespace calpeek
