#pragma once

#include <optional>
#include <string>

namespace calpeek {

inline constexpr double kDefaultHours = 24;

// The hours text as strtod reads it in the C locale, accepted only when the
// whole text is consumed and it does not start with white space.
std::optional<double> parseHours(const std::string& text);

}  // namespace calpeek
