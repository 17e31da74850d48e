// calpeek-doctor's plain-text account of one query: what was read, what was
// left out and why.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "calendar/eds/eds_store.h"
#include "calendar/ical/ical_store.h"
#include "calendar/system_store.h"
#include "events/listing.h"

namespace calpeek::doctor {

struct Findings {
  std::string status;        // the status name calpeek would reply with
  double hours = 24;
  std::optional<std::string> misreadHours;  // the argument, when not a number
  std::size_t listed = 0;    // events calpeek would list
  StoreReport report;
  ListingReport listing;     // what the listing's own rules left out
  StoreChoice choice;                    // which store answered, and why
  std::optional<DesktopReport> desktop;  // when the desktop's calendars did
};

// However many calendars and notes there are, the text stays short enough to
// read: at most this many notes of one file, this many in all, and this many
// calendars, each cut said in a line with how many more there were.
inline constexpr std::size_t kNotesPerFile = 10;
inline constexpr std::size_t kNotesInAll = 200;
inline constexpr std::size_t kCalendarsShown = 200;

// The text to print, ending in a line feed. Every text from outside (paths,
// titles, UIDs, zone names, libical's messages) is shown visibly escaped
// where it could drive a terminal, and each note takes one line.
std::string describe(const Findings& findings);

// Whether anything that could have been listed was left out: a file or event
// for a fault, or a root that cannot be read. What the listing's own rules
// leave out (all-day events, say) is named but does not count.
bool leftSomethingOut(const Findings& findings);

}  // namespace calpeek::doctor
