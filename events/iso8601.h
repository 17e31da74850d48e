#pragma once

#include <optional>
#include <string>

#include "calendar/store.h"

namespace calpeek {

// Whether an instant can be written as date text: finite and within the years
// -32767..32767.
bool isWritableInstant(Instant instant);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the second in which the instant falls. Years
// past 9999 take as many digits as they need; years before 0 are written with
// a minus sign and four digits (astronomical numbering, so 1 BC is 0000).
// None when the instant is not writable.
std::optional<std::string> isoDateText(Instant instant);

// One per listing, lent to every record.
class DateFormatter {
 public:
  std::optional<std::string> stringFromDate(Instant instant) const { return isoDateText(instant); }
};

}  // namespace calpeek
