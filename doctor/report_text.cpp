// Formatting what calpeek-doctor found for people.
#include "doctor/report_text.h"

#include <algorithm>
#include <cstdio>

#include "doctor/desktop_text.h"
#include "events/color.h"
#include "events/listing.h"

namespace calpeek::doctor {

namespace {

const char* describeRoot(StoreReport::RootState state) {
  switch (state) {
    case StoreReport::RootState::missing: return "missing";
    case StoreReport::RootState::unreadable: return "cannot be read";
    case StoreReport::RootState::directory: return "directory";
    case StoreReport::RootState::file: return "file";
  }
  return "?";
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string hoursText(double hours) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", hours);
  return text;
}

void noteLines(std::string& out, const Findings& f, bool leavingOut) {
  for (const auto& [path, note] : f.report.notes) {
    if (ical::leavesOut(note.reason) != leavingOut) continue;
    out += "  ";
    out += path.empty() ? "(the query)" : path;
    out += ": ";
    out += ical::describe(note.reason);
    if (!note.detail.empty()) out += ": " + note.detail;
    out += '\n';
  }
}

std::size_t count(const Findings& f, bool leavingOut) {
  return static_cast<std::size_t>(std::count_if(f.report.notes.begin(), f.report.notes.end(), [&](const auto& n) {
    return ical::leavesOut(n.note.reason) == leavingOut;
  }));
}

}  // namespace

bool leftSomethingOut(const Findings& f) {
  if (f.desktop) return desktopLeftSomethingOut(*f.desktop);
  if (count(f, true) > 0) return true;
  return std::any_of(f.report.roots.begin(), f.report.roots.end(),
                     [](const auto& r) { return r.state == StoreReport::RootState::unreadable; });
}

std::string describe(const Findings& f) {
  std::string out = "What `calpeek events " + hoursText(f.hours) + "` reads, and what it leaves out.\n\n";
  out += "Status: " + f.status + "\n";
  if (f.desktop) return out + describeDesktop(f, *f.desktop);
  if (f.status == "notDetermined")
    out += "  No calendar root exists. Point CALPEEK_CALENDARS at your calendars (directories or\n"
           "  .ics files, separated by \":\"), or keep them in ~/.local/share/calendars or ~/.calendars.\n";
  if (f.status == "denied") out += "  Calendar roots exist, but none of them can be read.\n";
  out += describeChoice(f.choice);

  out += "\nRoots:\n";
  std::size_t width = 0;
  for (const auto& r : f.report.roots) width = std::max(width, r.path.size());
  for (const auto& r : f.report.roots)
    out += "  " + r.path + std::string(width - r.path.size() + 2, ' ') + describeRoot(r.state) + "\n";
  if (f.report.roots.empty()) out += "  none: neither CALPEEK_CALENDARS nor HOME gives one\n";
  if (f.status != "authorized") {
    out += "\n";
    return out;
  }

  out += "\nCalendars: " + plural(f.report.calendars.size(), "calendar", "calendars") + ", " +
         plural(f.report.files, "file", "files") + "\n";
  std::size_t titleWidth = 0;
  for (const auto& c : f.report.calendars) titleWidth = std::max(titleWidth, c.title.size());
  for (const auto& c : f.report.calendars) {
    const std::string colour = hexColor(c.color).value_or("-      ");
    out += "  " + c.title + std::string(titleWidth - c.title.size() + 2, ' ') + colour + "  " + c.path;
    if (!c.isFile) out += "  (" + plural(c.files, "file", "files") + ")";
    out += "\n";
  }

  out += "\nListed: " + plural(f.listed, "event", "events");
  if (f.listed >= kEventCap) out += " (the most calpeek lists: those that start first)";
  out += "\n";

  const std::size_t leftOut = count(f, true);
  const std::size_t fallbacks = count(f, false);
  if (leftOut) {
    out += "\nLeft out:\n";
    noteLines(out, f, true);
  }
  if (fallbacks) {
    out += "\nRead with a fallback:\n";
    noteLines(out, f, false);
  }
  out += "\n";
  out += leftOut ? plural(leftOut, "file or event was", "files or events were") + " left out.\n"
                 : "Nothing was left out.\n";
  return out;
}

}  // namespace calpeek::doctor
