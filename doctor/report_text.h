// calpeek-doctor's plain-text account of one query: what was read, what was
// left out and why.
#pragma once

#include <optional>
#include <string>

#include "calendar/ical/ical_store.h"

namespace calpeek::doctor {

struct Findings {
  std::string status;        // the status name calpeek would reply with
  double hours = 24;
  std::optional<std::string> misreadHours;  // the argument, when not a number
  std::size_t listed = 0;    // events calpeek would list
  StoreReport report;
};

// The text to print, ending in a line feed.
std::string describe(const Findings& findings);

// Whether anything that could have been listed was left out.
bool leftSomethingOut(const Findings& findings);

}  // namespace calpeek::doctor
