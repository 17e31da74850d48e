// What calpeek reads of one VEVENT, whichever reader parsed it: its values as
// libical's plain types hold them, its zones still named, its texts as the
// file writes them.
#pragma once

#include <libical/ical.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calpeek::ical {

class Zones;

// A DATE or DATE-TIME value and the TZID it is read in.
struct TimeValue {
  icaltimetype time = icaltime_null_time();  // a UTC time carries libical's UTC zone
  std::string_view tzid;                     // empty: none
};

// An RDATE value: a date, a date-time or a period.
struct DatePeriodValue {
  icaldatetimeperiodtype value{};
  std::string_view tzid;
};

// A text value as the file writes it: escaped, and while `folded`, with its
// line breaks and their folding white space still in it.
struct RawText {
  std::string_view text;
  bool folded = false;

  // Unfolded and unescaped.
  std::string decoded() const;
};

// One VEVENT. The views point into the file's text or its parse, which
// outlive it.
struct Piece {
  // Left out before it was read, as far from the window: it counts as a
  // revision of its UID and gives nothing.
  bool far = false;
  Zones* zones = nullptr;  // of its VCALENDAR
  std::size_t order = 0;   // place in the file
  std::optional<std::string> uid;  // decoded; none when empty
  int sequence = 0;
  // The first of each property, there even when its value is not a time.
  std::optional<TimeValue> start;  // DTSTART
  std::optional<TimeValue> end;    // DTEND
  std::optional<TimeValue> recurrenceId;
  bool thisAndFuture = false;  // RANGE=THISANDFUTURE on the RECURRENCE-ID
  std::optional<icaldurationtype> duration;
  bool cancelled = false;  // STATUS:CANCELLED
  std::vector<icalrecurrencetype> rules;  // every RRULE
  std::vector<DatePeriodValue> rdates;    // every RDATE value
  std::vector<TimeValue> exdates;         // every EXDATE value
  std::optional<RawText> title;     // SUMMARY
  std::optional<RawText> location;  // LOCATION
  std::optional<RawText> notes;     // DESCRIPTION
  std::optional<RawText> url;       // URL

  bool recurs() const { return !rules.empty() || !rdates.empty(); }
};

}  // namespace calpeek::ical
