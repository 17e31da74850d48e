// What the fast path knows. A file with anything else in it (a property,
// parameter or component outside these sets) is read by libical.
#pragma once

#include <string_view>

namespace calpeek::ical::fast {

// Properties whose lines no listing reads, in any letter case: the
// prefilter drops them before libical sees them, so any form of them will do.
bool ignoredProperty(std::string_view name);
// Components dropped whole with all they hold, as the prefilter drops them.
bool ignoredComponent(std::string_view name);

// Parameters a shown text (SUMMARY, LOCATION...) may carry: its language,
// an alternative representation and vendor ones.
bool textParameter(std::string_view name);

}  // namespace calpeek::ical::fast
