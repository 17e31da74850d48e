#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "calendar/store.h"

namespace calpeek {

// Whether an instant can be written as date text: finite and within the years
// -32767..32767.
// The instants a date text can carry: [kFirstWritable, kPastLastWritable).
inline constexpr double kFirstWritable = static_cast<double>(
    std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year::min() / std::chrono::January / 1}}
        .time_since_epoch()
        .count());
inline constexpr double kPastLastWritable = static_cast<double>(
    std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year::max() / std::chrono::December / 31} +
                             std::chrono::days{1}}
        .time_since_epoch()
        .count());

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
