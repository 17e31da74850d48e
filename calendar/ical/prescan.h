// Telling from the text alone that a file holds nothing near a window, so
// that it need not be parsed: the common case of a calendar of one-off events
// far from now. Anything unusual is left to the parse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calendar/ical/far_event.h"
#include "calendar/ical/ical_file.h"

namespace calpeek::ical {

struct Prescan {
  // Every event has one plain DTSTART, at most one DTEND or DURATION, no
  // recurrence and no RECURRENCE-ID, and lies more than the slack outside
  // the window on the wall clock.
  bool skip = false;
  // When skipped: the UIDs of its events, as a parse gives them.
  std::vector<std::string> uids;
};

// `text` as readCalendarText takes it.
Prescan prescan(std::string_view text, const Window& window);

}  // namespace calpeek::ical
