// The sets of the fast path.
#include "calendar/ical/fast/eligibility.h"

#include "calendar/ical/prefilter.h"

namespace calpeek::ical::fast {

// Uses the prefilter's own set, so both drop the same properties.
bool ignoredProperty(std::string_view name) { return unreadProperty(name); }

bool ignoredComponent(std::string_view name) { return unreadComponent(name); }

// A bare "X-" does not count, since the name must be longer than two characters.
bool textParameter(std::string_view name) {
  return name == "LANGUAGE" || name == "ALTREP" || (name.size() > 2 && name.substr(0, 2) == "X-");
}

}  // namespace calpeek::ical::fast
