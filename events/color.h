#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calendar/store.h"

namespace calpeek {

// "#rrggbb" from the first three components, or none.
std::optional<std::string> hexColor(const std::optional<std::vector<double>>& components);
std::optional<std::string> hexColor(const Calendar& calendar);

}  // namespace calpeek
