// calpeek-doctor on the desktop's calendars (Evolution Data Server): which
// store answered and why, and what became of each of the desktop's sources.
#pragma once

#include <string>

#include "calendar/eds/eds_store.h"
#include "calendar/system_store.h"

namespace calpeek::doctor {

struct Findings;

// "Store: ..." and why that one, ending in a line feed.
std::string describeChoice(const StoreChoice& choice);

// Everything after the status line when the desktop's calendars answered.
std::string describeDesktop(const Findings& findings, const DesktopReport& report);

bool desktopLeftSomethingOut(const DesktopReport& report);

}  // namespace calpeek::doctor
