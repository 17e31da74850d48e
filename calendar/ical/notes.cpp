// The reasons behind what a query leaves out, in words.
#include "calendar/ical/notes.h"

namespace calpeek::ical {

// True for the reasons that cost an event or a file its place in a listing, false for the
// fallbacks that still read it. The return after the switch is reached only with a value that is
// none of the enumerators, and it counts that value as left out.
bool leavesOut(Reason reason) {
  switch (reason) {
    case Reason::unreadableFolder:
    case Reason::unreadableFile:
    case Reason::notAFile:
    case Reason::tooLarge:
    case Reason::outOfMemory:
    case Reason::systemFileSystem:
    case Reason::tooDeep:
    case Reason::tooManyFolders:
    case Reason::walkTimeLimit:
    case Reason::notICalendar:
    case Reason::empty:
    case Reason::truncated:
    case Reason::noStart:
    case Reason::recurrenceBound:
    case Reason::overBudget:
    case Reason::nestedTooDeep:
      return true;
    case Reason::unknownZone:
    case Reason::refusedTimezone:
    case Reason::parseError:
    case Reason::windowCut:
    case Reason::sameFile:
      return false;
  }
  return true;
}

// Gives a fixed string for each reason, and "?" for a value that is none of the enumerators.
const char* describe(Reason reason) {
  switch (reason) {
    case Reason::unreadableFolder: return "folder cannot be read";
    case Reason::unreadableFile: return "file cannot be read";
    case Reason::notAFile: return "not a regular file (a pipe or a device) when it was opened";
    case Reason::tooLarge: return "file too large (over 256 MiB)";
    case Reason::outOfMemory: return "not enough memory to read it within the process's limits";
    case Reason::systemFileSystem: return "not looked into: a file system of the kernel's own";
    case Reason::tooDeep: return "not looked into: more than 8 folders below its root";
    case Reason::tooManyFolders: return "not looked into, nor what comes after it: a query visits 100,000 folders at most";
    case Reason::walkTimeLimit: return "not looked into, nor what comes after it: the search for calendars stops after 5 seconds";
    case Reason::notICalendar: return "not iCalendar";
    case Reason::empty: return "empty file";
    case Reason::truncated: return "truncated: components are not closed, what follows the cut is missing";
    case Reason::noStart: return "event without a usable DTSTART";
    case Reason::recurrenceBound: return "recurrence bound reached: later instances are not listed";
    case Reason::overBudget: return "the file's work limit was reached: some instances are not listed";
    case Reason::nestedTooDeep: return "components nested too deep: the deeper ones are not read";
    case Reason::unknownZone: return "unknown TZID, read as floating time";
    case Reason::refusedTimezone: return "VTIMEZONE refused (its rules could expand without bound)";
    case Reason::parseError: return "part of the file could not be read";
    case Reason::windowCut: return "window longer than four years, cut to its first four";
    case Reason::sameFile: return "the same file as another path, read once, under that one";
  }
  return "?";
}

// counts_ is indexed by the reason's enumerator value and grows only when needed. Each reason
// keeps its first kMaxNotesPerReason notes with their details. The next note of that reason adds
// one summary note in their place, and later ones are only counted. With 8 notes of one reason
// there are 5 detailed notes, 1 summary note and a count of 8. Notes keep the order they came in,
// with kinds mixed.
void Notes::add(Reason reason, std::string detail) {
  const auto index = static_cast<std::size_t>(reason);
  if (counts_.size() <= index) counts_.resize(index + 1);
  // The count goes up before the test, so the first note of a reason has count 1.
  const std::size_t count = ++counts_[index];
  if (count <= kMaxNotesPerReason) {
    notes_.push_back({reason, std::move(detail)});
  } else if (count == kMaxNotesPerReason + 1) {
    notes_.push_back({reason, "and more of the same in this file"});
  }
}

}  // namespace calpeek::ical
