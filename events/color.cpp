#include "events/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace calpeek {

std::optional<std::string> hexColor(const std::optional<std::vector<double>>& components) {
  if (!components || components->size() < 3) return std::nullopt;
  int channel[3];
  for (int i = 0; i < 3; ++i) {
    const double c = (*components)[i];
    if (!std::isfinite(c)) return std::nullopt;
    // Truncate, never round: 0.5 is 127. Extended-range values are pinned so
    // the text always has two digits a channel.
    channel[i] = static_cast<int>(std::clamp(std::trunc(c * 255.0), 0.0, 255.0));
  }
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", channel[0], channel[1], channel[2]);
  return std::string(text, 7);
}

std::optional<std::string> hexColor(const Calendar& calendar) {
  return hexColor(calendar.colorComponents());
}

}  // namespace calpeek
