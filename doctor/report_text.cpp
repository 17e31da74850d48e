// Formatting what calpeek-doctor found for people.
#include "doctor/report_text.h"

#include <algorithm>
#include <cstdio>

#include "doctor/desktop_text.h"
#include "doctor/visible.h"
#include "events/color.h"

namespace calpeek::doctor {

namespace {

// Words for the state column of the Roots section; "?" only for a value outside the enum's named
// states.
const char* describeRoot(StoreReport::RootState state) {
  switch (state) {
    case StoreReport::RootState::missing: return "missing";
    case StoreReport::RootState::unreadable: return "cannot be read";
    case StoreReport::RootState::directory: return "directory";
    case StoreReport::RootState::file: return "file";
  }
  return "?";
}

// Phrases for named events and for the counts of the rest; the 300 is kEventCap's value.
const char* describeRule(ListingReport::Rule rule) {
  switch (rule) {
    case ListingReport::Rule::allDay: return "all-day event, never listed";
    case ListingReport::Rule::ended: return "ended, at or before now";
    case ListingReport::Rule::noTimes: return "start or end missing or out of range";
    case ListingReport::Rule::noCalendar: return "no calendar";
    case ListingReport::Rule::beyondCap: return "beyond the first 300, which start earlier";
  }
  return "?";
}

// 1 takes the singular and every other count, 0 included, takes the plural, so plural(0, "file",
// "files") is "0 files".
std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// %g drops a needless fraction, so 24 reads "24" and 1.5 reads "1.5", with at most six significant
// digits.
std::string hoursText(double hours) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", hours);
  return text;
}

// Spaces out to `width`; text already as long or longer comes back whole and uncut, so the next
// column starts later on that line.
std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// The notes of one kind, one line each, within the caps; `budget` is what is
// left of the lines allowed in all.
void noteLines(std::string& out, const Findings& f, bool leavingOut, std::size_t& budget) {
  const auto& notes = f.report.notes;
  std::size_t hidden = 0, hiddenFiles = 0;
  for (std::size_t i = 0; i < notes.size();) {
    // Notes come sorted by path: [i, end) are those of one file.
    std::size_t end = i;
    std::size_t ofFile = 0;
    // Counts only notes of the wanted kind but walks all of the file's notes, so end marks the
    // next file.
    while (end < notes.size() && notes[end].path == notes[i].path) {
      if (ical::leavesOut(notes[end].note.reason) == leavingOut) ++ofFile;
      ++end;
    }
    // A file with no notes of this kind prints nothing and costs no budget.
    if (ofFile == 0) {
      i = end;
      continue;
    }
    const std::string path = notes[i].path.empty() ? "(the query)" : visible(notes[i].path);
    std::size_t shown = 0;
    for (; i < end; ++i) {
      const ical::Note& note = notes[i].note;
      if (ical::leavesOut(note.reason) != leavingOut) continue;
      // Stops at the overall budget or at kNotesPerFile; setting i to end below skips the rest of
      // this file.
      if (budget == 0 || shown == kNotesPerFile) break;
      out += "  " + path + ": " + ical::describe(note.reason);
      if (!note.detail.empty()) out += ": " + visible(note.detail);
      out += '\n';
      ++shown;
      --budget;
    }
    i = end;
    if (shown == ofFile) continue;
    // Nothing shown means the budget was spent before this file: its notes go into the closing
    // total, which also counts such files.
    if (shown == 0) {
      hidden += ofFile;
      ++hiddenFiles;
    } else if (budget > 0) {
      out += "  " + path + ": " + plural(ofFile - shown, "more note", "more notes") + " not shown\n";
      --budget;
    } else {
      hidden += ofFile - shown;
    }
  }
  // Written outside the budget, so hidden notes are always counted.
  if (hidden)
    out += "  ... " + plural(hidden, "more note", "more notes") + " not shown" +
           (hiddenFiles ? " (of " + plural(hiddenFiles, "more file", "more files") + ")" : "") + "\n";
}

// Notes of one kind over every file, uncapped; gives the section headers and the final total.
std::size_t count(const Findings& f, bool leavingOut) {
  return static_cast<std::size_t>(std::count_if(f.report.notes.begin(), f.report.notes.end(), [&](const auto& n) {
    return ical::leavesOut(n.note.reason) == leavingOut;
  }));
}

void ruleLines(std::string& out, const ListingReport& listing) {
  // Per rule in enum order: the events the listing named, then a count of the unnamed rest.
  for (std::size_t r = 0; r < ListingReport::kRules; ++r) {
    const auto rule = static_cast<ListingReport::Rule>(r);
    std::size_t named = 0;
    for (const auto& d : listing.named) {
      if (d.rule != rule) continue;
      out += std::string("  ") + describeRule(rule) + ": event \"" + visible(d.title) + "\"";
      // An event without a calendar has only an empty calendar title, so none is shown.
      if (rule != ListingReport::Rule::noCalendar) out += " in \"" + visible(d.calendar) + "\"";
      if (d.start) out += ", starts " + *d.start;
      out += '\n';
      ++named;
    }
    // E.g. 8 all-day events with 5 named print one more line: "3 more events".
    if (listing.count(rule) > named)
      out += std::string("  ") + describeRule(rule) + ": " +
             plural(listing.count(rule) - named, "more event", "more events") + "\n";
  }
}

}  // namespace

bool leftSomethingOut(const Findings& f) {
  // A desktop report decides alone; otherwise only a left-out note or an unreadable root counts,
  // never a fallback note or a listing rule.
  if (f.desktop) return desktopLeftSomethingOut(*f.desktop);
  if (count(f, true) > 0) return true;
  return std::any_of(f.report.roots.begin(), f.report.roots.end(),
                     [](const auto& r) { return r.state == StoreReport::RootState::unreadable; });
}

std::string describe(const Findings& f) {
  std::string out = "What `calpeek events " + hoursText(f.hours) + "` reads, and what it leaves out.\n";
  if (f.misreadHours)
    out += "\"" + visible(*f.misreadHours) + "\" is not a number: " + hoursText(f.hours) +
           " hours, as calpeek reads it.\n";
  out += "\n";
  out += "Status: " + f.status + "\n";
  if (f.desktop) return out + describeDesktop(f, *f.desktop);
  if (f.status == "notDetermined")
    out += "  No calendar root exists. Point CALPEEK_CALENDARS at your calendars (directories or\n"
           "  .ics files, separated by \":\"), or keep them in ~/.local/share/calendars or ~/.calendars.\n";
  if (f.status == "denied") out += "  Calendar roots exist, but none of them can be read.\n";
  out += describeChoice(f.choice);

  out += "\nRoots:\n";
  std::vector<std::string> roots;
  std::size_t width = 0;
  // emplace_back returns the stored escaped path, so one pass also finds the widest; the +2 leaves
  // a gap before the state column.
  for (const auto& r : f.report.roots) width = std::max(width, roots.emplace_back(visible(r.path)).size());
  for (std::size_t i = 0; i < roots.size(); ++i)
    out += "  " + padded(roots[i], width + 2) + describeRoot(f.report.roots[i].state) + "\n";
  if (f.report.roots.empty()) out += "  none: neither CALPEEK_CALENDARS nor HOME gives one\n";
  if (f.status != "authorized") {
    out += "\n";
    return out;
  }

  out += "\nCalendars: " + plural(f.report.calendars.size(), "calendar", "calendars") + ", " +
         plural(f.report.files, "file", "files") + "\n";
  const std::size_t shownCalendars = std::min(f.report.calendars.size(), kCalendarsShown);
  std::vector<std::string> titles;
  std::size_t titleWidth = 0;
  for (std::size_t i = 0; i < shownCalendars; ++i)
    titleWidth = std::max(titleWidth, titles.emplace_back(visible(f.report.calendars[i].title)).size());
  for (std::size_t i = 0; i < shownCalendars; ++i) {
    const auto& c = f.report.calendars[i];
    // The placeholder is seven characters like "#rrggbb", so the path column stays aligned for
    // calendars without a colour.
    const std::string colour = hexColor(c.color).value_or("-      ");
    out += "  " + padded(titles[i], titleWidth + 2) + colour + "  " + visible(c.path);
    if (!c.isFile) out += "  (" + plural(c.files, "file", "files") + ")";
    out += "\n";
  }
  if (f.report.calendars.size() > shownCalendars)
    out += "  ... " + plural(f.report.calendars.size() - shownCalendars, "more calendar", "more calendars") +
           " not shown\n";

  out += "\nListed: " + plural(f.listed, "event", "events");
  // Reaching the cap means the listing may have cut later events; those show under beyondCap
  // below.
  if (f.listed >= kEventCap) out += " (the most calpeek lists: those that start first)";
  out += "\n";

  const std::size_t byRules = f.listing.total();
  if (byRules) {
    out += "\nNot listed, by calpeek's own rules:\n";
    ruleLines(out, f.listing);
  }

  const std::size_t leftOut = count(f, true);
  const std::size_t fallbacks = count(f, false);
  // The budget is shared: left-out notes spend first, so 195 of them leave 5 lines for fallbacks.
  std::size_t budget = kNotesInAll;
  if (leftOut) {
    out += "\nLeft out:\n";
    noteLines(out, f, true, budget);
  }
  if (fallbacks) {
    out += "\nRead with a fallback:\n";
    noteLines(out, f, false, budget);
  }
  out += "\n";
  if (leftOut)
    out += plural(leftOut, "file or event was", "files or events were") + " left out.\n";
  else if (byRules)
    out += "Nothing was left out but by calpeek's own rules (above).\n";
  else
    out += "Nothing was left out.\n";
  return out;
}

}  // namespace calpeek::doctor
