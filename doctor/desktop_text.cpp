// Formatting what the desktop's calendar service gave, for people.
#include "doctor/desktop_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "doctor/report_text.h"
#include "doctor/visible.h"
#include "events/color.h"
#include "events/listing.h"

namespace calpeek::doctor {

namespace {

// Only n == 1 takes the singular: "0 events", "1 event", "2 events".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The final "?" is for values outside the listed enumerators.
const char* stateText(DesktopReport::State state) {
  switch (state) {
    case DesktopReport::State::read: return "read";
    case DesktopReport::State::disabled: return "disabled";
    case DesktopReport::State::notSelected: return "not selected (hidden in the calendar app)";
    case DesktopReport::State::timedOut: return "timed out";
    case DesktopReport::State::failed: return "failed";
  }
  return "?";
}

// Timed-out and failed sources count as left out; disabled and not-selected ones do not.
bool leftOut(const DesktopReport::Source& s) {
  return s.state == DesktopReport::State::timedOut || s.state == DesktopReport::State::failed;
}

// "Work (caldav, 4f1c...)": the title alone may be shared.
std::string sourceName(const DesktopReport::Source& s) {
  // An empty backend drops its comma too, so the result reads "Work (4f1c...)".
  return visible(s.title) + " (" + (s.backend.empty() ? "" : visible(s.backend) + ", ") + visible(s.uid) + ")";
}

// This is called once for "Left out" (true) and once for "Read with a fallback" (false). A note
// goes to the pass whose flag equals ical::leavesOut of its reason. Lines about a source's own
// state appear only in the left-out pass, and the cut-window line only in the other.
void noteLines(std::string& out, const DesktopReport& report, bool leavingOut) {
  for (const auto& s : report.sources) {
    if (leavingOut && leftOut(s))
      out += "  " + sourceName(s) + ": " + stateText(s.state) + (s.detail.empty() ? "" : ": " + visible(s.detail)) + "\n";
    for (const auto& note : s.notes) {
      if (ical::leavesOut(note.reason) != leavingOut) continue;
      out += "  " + sourceName(s) + ": " + ical::describe(note.reason);
      if (!note.detail.empty()) out += ": " + visible(note.detail);
      out += "\n";
    }
  }
  if (report.windowCut && !leavingOut) out += "  (the query): " + std::string(ical::describe(ical::Reason::windowCut)) + "\n";
}

// This mirrors noteLines, counting exactly the lines it would write for the same flag. Change both
// together, or headings and totals drift from the lines printed.
std::size_t count(const DesktopReport& report, bool leavingOut) {
  std::size_t n = report.windowCut && !leavingOut ? 1 : 0;
  for (const auto& s : report.sources) {
    if (leavingOut && leftOut(s)) ++n;
    n += static_cast<std::size_t>(std::count_if(s.notes.begin(), s.notes.end(), [&](const auto& note) {
      return ical::leavesOut(note.reason) == leavingOut;
    }));
  }
  return n;
}

}  // namespace

std::string describeChoice(const StoreChoice& choice) {
  switch (choice.why) {
    case StoreChoice::Why::named: return "Store: iCalendar files, under the roots CALPEEK_CALENDARS names\n";
    case StoreChoice::Why::rootExists: return "Store: iCalendar files, under the default roots (one exists)\n";
    case StoreChoice::Why::desktop:
      return "Store: the desktop's calendars (Evolution Data Server), through " + visible(choice.helper) +
             "\n  No calendar root exists; set CALPEEK_CALENDARS to read iCalendar files instead.\n";
    case StoreChoice::Why::nothing: break;
  }
  // This is reached only for Why::nothing; every other case returns inside the switch.
  return "Store: iCalendar files; none of the default roots exists, and the desktop's calendars\n"
         "  cannot be asked: calpeek-eds is not installed (package calpeek-eds), or the session has no bus.\n";
}

bool desktopLeftSomethingOut(const DesktopReport& report) { return count(report, true) > 0; }

std::string describeDesktop(const Findings& f, const DesktopReport& report) {
  std::string out;
  // The report's own reason, when it has one, comes before the store line.
  if (!report.why.empty()) out += "  " + visible(report.why) + "\n";
  out += describeChoice(f.choice);
  out += "\nRoots (none exists):\n";
  for (const auto& r : f.report.roots) out += "  " + visible(r.path) + "\n";
  // Without authorization, only the store and its roots are shown.
  if (f.status != "authorized") {
    out += "\n";
    return out;
  }

  std::size_t read = 0;
  for (const auto& s : report.sources) read += s.state == DesktopReport::State::read;
  out += "\nDesktop calendars: " + plural(report.sources.size(), "calendar", "calendars") + ", " +
         std::to_string(read) + " read\n";
  std::vector<std::string> titles;
  std::size_t titleWidth = 0;
  // emplace_back returns the stored title, so each title is kept and measured in one step;
  // titleWidth ends as the longest.
  for (const auto& s : report.sources) titleWidth = std::max(titleWidth, titles.emplace_back(visible(s.title)).size());
  for (std::size_t i = 0; i < report.sources.size(); ++i) {
    const auto& s = report.sources[i];
    const std::string colour = hexColor(s.color).value_or("-      ");
    // The padding is at least two spaces. With titles "Work" and "Family", the width is 6 and
    // "Work" gets 4 spaces.
    out += "  " + titles[i] + std::string(titleWidth - titles[i].size() + 2, ' ') + colour + "  ";
    if (s.state == DesktopReport::State::read)
      out += "read, " + plural(s.events, "event", "events") + " in the window";
    else
      out += stateText(s.state);
    out += "  (" + (s.backend.empty() ? "" : visible(s.backend) + ", ") + visible(s.uid) + ")\n";
  }
  if (report.sources.empty()) out += "  none\n";

  out += "\nListed: " + plural(f.listed, "event", "events");
  // Reaching the cap means later-starting events may have been dropped.
  if (f.listed >= kEventCap) out += " (the most calpeek lists: those that start first)";
  out += "\n";

  // This count is kept for the closing summary line.
  const std::size_t leftOutCount = count(report, true);
  if (leftOutCount) {
    out += "\nLeft out:\n";
    noteLines(out, report, true);
  }
  if (count(report, false)) {
    out += "\nRead with a fallback:\n";
    noteLines(out, report, false);
  }
  out += "\n";
  // For 1, this reads "1 calendar or event was left out."
  out += leftOutCount ? plural(leftOutCount, "calendar or event was", "calendars or events were") + " left out.\n"
                      : "Nothing was left out.\n";
  return out;
}

}  // namespace calpeek::doctor
