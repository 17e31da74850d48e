// Reading one iCalendar file (RFC 5545) into the occurrences of its events
// that overlap a window. libical parses and expands; this layer bounds the
// work and keeps only what a listing may read later.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calendar/ical/budget.h"
#include "calendar/ical/notes.h"
#include "calendar/store.h"
#include "calendar/utf8.h"

namespace calpeek::ical {

class Selection;

// Occurrences overlap [start, end); an occurrence of no length counts when it
// starts inside.
struct Window {
  Instant start;
  Instant end;
};

// The texts of one VEVENT, unescaped but not yet checked for UTF-8: every
// occurrence of the event shares them, and most are never read.
struct EventTexts {
  std::size_t item = 0;  // the VEVENT's place in its file
  std::optional<std::string> uid;
  std::optional<std::string> title;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> url;
};

struct Occurrence {
  Instant start = 0;
  Instant end = 0;
  bool allDay = false;
  std::shared_ptr<const EventTexts> texts;
};

// One of an occurrence's texts as a store hands it on, valid UTF-8; checked
// on every read rather than kept twice, as few events are read.
inline std::optional<std::string> occurrenceText(const Occurrence& o,
                                                 std::optional<std::string> EventTexts::*member) {
  if (!o.texts) return std::nullopt;
  const auto& value = (*o.texts).*member;
  if (!value) return std::nullopt;
  return validUtf8(*value);
}

struct FileContents {
  // Ascending start; equal starts keep the order of the file.
  std::vector<Occurrence> occurrences;
  // Calendar-level properties, for a file that is a calendar of its own.
  std::optional<std::string> calendarName;   // X-WR-CALNAME, else NAME
  std::optional<std::string> calendarColor;  // X-APPLE-CALENDAR-COLOR, else COLOR
  // Every UID the file's events carry, once, whether in the window or not.
  std::vector<std::string> uids;
  // What was left out or read with a fallback.
  Notes notes;
};

// Who reads a file: calpeek's own reader wherever the file is of the forms it
// knows, libical elsewhere (automatic); libical alone; or calpeek's own alone,
// a file it does not know giving nothing. Both give the same; tests and
// tools compare them.
enum class Engine { automatic, libical, fast };

// `text` is an iCalendar stream ending in NUL. A file that does not parse
// gives nothing; a piece of it that is malformed is skipped. Its work and what
// it keeps are paid for from `budget`. With a `selection`, what a listing
// cannot keep is left out (selection.h).
FileContents readCalendarText(const char* text, const Window& window, Budget& budget,
                              Engine engine = Engine::automatic, Selection* selection = nullptr);
// The same for a text it may let go of as soon as it has no more use for it.
FileContents readCalendarText(std::string&& text, const Window& window, Budget& budget,
                              Engine engine = Engine::automatic, Selection* selection = nullptr);
// The same for a file that is all of its query.
FileContents readCalendarText(const char* text, const Window& window, Engine engine = Engine::automatic);

}  // namespace calpeek::ical
