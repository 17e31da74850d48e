// Small text rules of the iCalendar store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calpeek::ical {

// A TEXT value as RFC 5545 escapes it, decoded: \\, \;, \, and \n or \N give
// their characters; any other backslash is kept as written, with what
// follows it.
std::string unescapeText(std::string_view escaped);

// "#RRGGBB" or "#RRGGBBAA" (either case, surrounding white space ignored) as
// red, green, blue and alpha from 0 to 1, each k/255 so that truncating
// c * 255 gives k back. Anything else is no colour.
std::optional<std::vector<double>> hexColorComponents(std::string_view text);

}  // namespace calpeek::ical
