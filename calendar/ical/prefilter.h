// Drops from an iCalendar text what a listing never reads, before libical
// parses it. Text in, text out: no libical here.
#pragma once

#include <string>
#include <string_view>

namespace calpeek::ical {

// The text without the lines of the properties and components that no listing
// reads (people, bookkeeping, vendor extensions, alarms, to-dos); folded
// continuation lines go with their line. Lines end in LF, CRLF or a lone CR
// and leave ending in LF; the text ends at a NUL, as a C string would, and
// loses a leading byte order mark.
// Component names come out in capitals.
void prefilter(std::string_view text, std::string& out);

}  // namespace calpeek::ical
