// What a query met that someone looking for a missing event wants to know:
// the files and events it left out, and those it read with a fallback.
// calpeek itself never shows them; calpeek-doctor does.
#pragma once

#include <string>
#include <vector>

namespace calpeek::ical {

enum class Reason {
  // Left out.
  unreadableFolder,
  unreadableFile,
  notAFile,
  tooLarge,
  outOfMemory,
  systemFileSystem,
  tooDeep,
  tooManyFolders,
  walkTimeLimit,
  notICalendar,
  empty,
  truncated,
  noStart,
  recurrenceBound,
  overBudget,
  nestedTooDeep,
  // Read with a fallback.
  unknownZone,
  refusedTimezone,
  parseError,
  windowCut,
  sameFile,
};

// Whether something that could have been listed is missing for it.
bool leavesOut(Reason reason);
// A few words for people: "not iCalendar", "no DTSTART"...
const char* describe(Reason reason);

// `detail` names what in the file it is about: an event, a zone, a line.
struct Note {
  Reason reason;
  std::string detail;
};

// Notes of one file, with the path they belong to added by the store.
struct PathNote {
  std::string path;
  Note note;
};

// At most this many notes of one kind from one file: a file of ten thousand
// events with one fault each says so once, with a count.
inline constexpr std::size_t kMaxNotesPerReason = 5;

class Notes {
 public:
  void add(Reason reason, std::string detail);
  const std::vector<Note>& all() const { return notes_; }
  bool empty() const { return notes_.empty(); }

 private:
  std::vector<Note> notes_;
  std::vector<std::size_t> counts_;
};

}  // namespace calpeek::ical
