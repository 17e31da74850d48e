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
// LOCATION, DESCRIPTION, URL, X-WR-CALNAME, NAME) exactly as the file writes them:
// unfolded, still escaped. libical trims values and decodes escapes RFC 5545
// does not define, so it sees only a number standing for each.
class RawTexts {
 public:
  void clear() { values_.clear(); }
  // The placeholder that stands for the new value in the text libical reads.
  std::string add(std::string value);
  // The value a placeholder stands for, decoded; none for anything else.
  std::optional<std::string> decoded(std::string_view placeholder) const;
  // The same, handed over: the value is kept no longer, and later reads of
  // the placeholder give an empty text.
  std::optional<std::string> take(std::string_view placeholder);
  // The same as the file writes it, still escaped.
  std::optional<std::string_view> value(std::string_view placeholder) const;

  std::size_t size() const { return values_.size(); }
  std::string& operator[](std::size_t i) { return values_[i]; }
  // Forgets the values added since there were `n`.
  void resize(std::size_t n) { values_.resize(n); }
  // Lets go of the memory of a large file's values.
  void release();

 private:
  std::optional<std::size_t> index(std::string_view placeholder) const;

  std::vector<std::string> values_;
};

// A VTIMEZONE block of the text, which libical never sees in the file's
// parse: zones are built once per distinct block (vtimezones.h).
struct TimezoneBlock {
  int calendar;  // the VCALENDAR it lies in, counted from 0; -1 outside any
  std::string text;
};

// A VEVENT the prefilter left out because it lies far from the window: a
// single event with a plain start, no recurrence, no RECURRENCE-ID. It stands
// in for the event where revisions are counted.
struct FarEvent {
  int calendar;       // its VCALENDAR, counted from 0
  std::size_t place;  // among that VCALENDAR's VEVENTs, counting those left out
  std::optional<std::string> uid;  // as the file writes it, escaped
  int sequence = 0;
};

// The window whose far events are left out.
struct FarWindow {
  double start;
  double end;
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
  bool tooDeep = false;       // components below kMaxComponentDepth were left out
  std::vector<FarEvent> farEvents;

  void clear();
  // Lets go of the memory a large file took.
  void release();
};

inline constexpr std::string_view kCalendarMarker = "X-CALPEEK-CALENDAR";

// Properties and components (a BEGIN line's value) whose lines the prefilter
// drops, in any letter case.
bool unreadProperty(std::string_view name);
bool unreadComponent(std::string_view value);

// Components nest this deep at most in what libical sees; deeper ones are
// left out with all they hold. libical frees a component's children by
// recursion, so unbounded nesting would overflow the stack. Files nest three
// deep (an alarm in an event in a calendar).
inline constexpr int kMaxComponentDepth = 32;

// The text without the lines of the properties and components that no listing
// reads (people, bookkeeping, vendor extensions, alarms, to-dos); folded
// continuation lines go with their line. Lines end as Lines (lines.h) finds
// them and leave ending in LF, without the byte order marks that began them;
// the text ends at a NUL, as a C string would. Component names come out in
// capitals; the values of shown texts go to `raw`, replaced by placeholders.
// Components nested deeper than kMaxComponentDepth are dropped. With `far`, the
// VEVENTs of a VCALENDAR that lie far from that window are dropped too, and
// listed in `farEvents`; not in a file whose components do not nest as they
// should, nor when an override names a left-out event's UID.
void prefilter(std::string_view text, Prefiltered& out, const FarWindow* far = nullptr);

}  // namespace calpeek::ical
