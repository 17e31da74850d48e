// What the fast path knows. A file with anything else in it (a property,
// parameter or component outside these sets) is read by libical; a rule
// outside its shapes is followed by libical's iterator.
#pragma once

#include <libical/ical.h>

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

// Rule shapes the fast walker follows itself: DAILY and WEEKLY with plain
// weekdays, MONTHLY by days of the month or by (nth) weekdays, YEARLY on the
// start's date, in given months, on days of those months or their (nth)
// weekdays; any INTERVAL; COUNT or UNTIL, not both; each value named once.
// Only where libical's iterator gives the same instances.
bool walkable(const icalrecurrencetype& rule);

}  // namespace calpeek::ical::fast
