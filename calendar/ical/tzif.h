// Zones of the system's zone database, read from its TZif files (RFC 8536)
// as the C library reads them, so that a named zone agrees with the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calpeek::ical {

// The rule of a POSIX TZ string ("CET-1CEST,M3.5.0,M10.5.0/3"), for the
// years after a zone's last listed transition.
struct PosixRule {
  struct Change {
    enum class Kind { julianNoLeap, zeroBased, monthWeekDay };
    Kind kind = Kind::monthWeekDay;
    int day = 0;  // Jn: 1-365; n: 0-365; M: weekday 0-6 (Sunday 0)
    int month = 0;
    int week = 0;  // 1-5, 5 the last
    std::int32_t time = 2 * 3600;  // local time of day; may be negative or past a day
  };
  std::int32_t standard = 0;  // UTC offsets, east positive
  bool hasDaylight = false;
  std::int32_t daylight = 0;
  Change start;  // into daylight time, in standard time
  Change end;    // out of it, in daylight time

  std::int32_t offsetAt(std::int64_t utc) const;
  // Nothing for a string that is not one.
  static std::optional<PosixRule> parse(std::string_view text);
};

class TzifZone {
 public:
  // The UTC offset, east positive, at an instant in seconds since the epoch.
  std::int32_t offsetAt(std::int64_t utc) const;

  // Nothing for bytes that are not a whole, consistent TZif file.
  static std::optional<TzifZone> parse(std::string_view bytes);

 private:
  std::vector<std::int64_t> transitions_;  // ascending; only those that change the offset
  std::vector<std::int32_t> offsets_;      // in force from each transition on
  std::int32_t first_ = 0;                 // before the first transition
  std::optional<PosixRule> rule_;          // after the last one
};

// Only names that can be a path below the zone directory are looked up.
bool plausibleZoneName(std::string_view name);

// The zone of that name in `directory`; nothing when there is none or its
// file is not a TZif file.
std::optional<TzifZone> loadTzif(const std::string& directory, std::string_view name);

// The zone of that name in $TZDIR, else /usr/share/zoneinfo; null when
// unknown. Each zone is read once and kept for the process.
const TzifZone* systemTzif(std::string_view name);

}  // namespace calpeek::ical
