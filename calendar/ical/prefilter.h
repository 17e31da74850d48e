// Drops from an iCalendar text what a listing never reads, before libical
// parses it, and keeps the texts a listing shows out of libical's hands.
// Text in, text out: no libical here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calpeek::ical {

// The values of the properties whose text a listing shows (UID, SUMMARY,
// LOCATION, DESCRIPTION, URL, X-WR-CALNAME) exactly as the file writes them:
// unfolded, still escaped. libical trims values and decodes escapes RFC 5545
// does not define, so it sees only a number standing for each.
class RawTexts {
 public:
  void clear() { values_.clear(); }
  // The placeholder that stands for the new value in the text libical reads.
  std::string add(std::string value);
  // The value a placeholder stands for, decoded; none for anything else.
  std::optional<std::string> decoded(std::string_view placeholder) const;
  // The same as the file writes it, still escaped.
  std::optional<std::string_view> value(std::string_view placeholder) const;

 private:
  std::vector<std::string> values_;
};

// A VTIMEZONE block of the text, which libical never sees in the file's
// parse: zones are built once per distinct block (vtimezones.h).
struct TimezoneBlock {
  int calendar;  // the VCALENDAR it lies in, counted from 0; -1 outside any
  std::string text;
};

// What the prefilter makes of a file's text.
struct Prefiltered {
  // The text for libical, with a line X-CALPEEK-CALENDAR:n after the n-th
  // BEGIN:VCALENDAR so that each parsed calendar tells which it is.
  std::string text;
  RawTexts raw;
  std::vector<TimezoneBlock> timezones;
  bool anyComponent = false;  // a BEGIN line at all
  int unclosed = 0;           // components begun and never ended: a cut-off file

  void clear();
};

inline constexpr std::string_view kCalendarMarker = "X-CALPEEK-CALENDAR";

// Properties and components (a BEGIN line's value) whose lines the prefilter
// drops, in any letter case.
bool unreadProperty(std::string_view name);
bool unreadComponent(std::string_view value);

// The text without the lines of the properties and components that no listing
// reads (people, bookkeeping, vendor extensions, alarms, to-dos); folded
// continuation lines go with their line. Lines end in LF, CRLF or a lone CR
// and leave ending in LF; the text ends at a NUL, as a C string would, and
// loses a leading byte order mark. Component names come out in capitals; the
// values of shown texts go to `raw`, replaced by placeholders.
void prefilter(std::string_view text, Prefiltered& out);

}  // namespace calpeek::ical
