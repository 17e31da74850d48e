// calpeek-doctor's plain-text account of one query: what was read, what was
// left out and why.
#pragma once

#include <optional>
#include <string>

#include "calendar/eds/eds_store.h"
#include "calendar/ical/ical_store.h"
#include "calendar/system_store.h"

namespace calpeek::doctor {

struct Findings {
  std::string status;        // the status name calpeek would reply with
  double hours = 24;
  std::size_t listed = 0;    // events calpeek would list
  StoreReport report;
  StoreChoice choice;                    // which store answered, and why
  std::optional<DesktopReport> desktop;  // when the desktop's calendars did
};

// The text to print, ending in a line feed.
std::string describe(const Findings& findings);

// Whether anything that could have been listed was left out.
bool leftSomethingOut(const Findings& findings);

}  // namespace calpeek::doctor
