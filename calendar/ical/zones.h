// Which zone a TZID names: the system's zone of that name, the file's own
// definition, or a Windows zone name.
#pragma once

#include <libical/ical.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "calendar/ical/budget.h"
#include "calendar/ical/notes.h"
#include "calendar/ical/tzif.h"
#include "calendar/ical/vtimezones.h"
#include "calendar/ical/wall_clock.h"

namespace calpeek::ical {

// The system's zone for a TZID that names one: the name itself, for a global
// identifier ("/mozilla.org/20050126_1/Europe/Berlin") its zone name; null
// for any other.
const TzifZone* namedSystemZone(const std::string& tzid);
// The system's zone a TZID can be taken for when no definition of it is at
// hand: also the zone name at the end of any name, Windows names, and the
// names exporters give Coordinated Universal Time.
const TzifZone* systemZone(const std::string& tzid);

// The zones of one VCALENDAR's times, resolved once per TZID.
class Zones {
 public:
  // The zones of VCALENDAR number `calendar` of the file, whose
  // X-WR-TIMEZONE is `calendarZone`; no calendar for events outside any,
  // which have no VTIMEZONEs of their own.
  // What is read with a fallback goes to `notes`. A zone of the file's own is
  // used only when `budget` pays for what libical does with it in the years
  // `clock` converts.
  Zones(std::optional<int> calendar, const std::optional<std::string>& calendarZone, TimezoneTexts* texts,
        Notes& notes, Budget* budget = nullptr, const WallClock* clock = nullptr);
  // The same of a parsed VCALENDAR, null for none.
  Zones(icalcomponent* calendar, TimezoneTexts* texts, Notes& notes, Budget* budget = nullptr,
        const WallClock* clock = nullptr);

  // The calendar's number among the file's VCALENDARs, as the prefilter
  // marked it; -1 when unmarked.
  static int numberOf(icalcomponent* calendar);

  // Where `value`, a value with the TZID parameter `tzid` (empty for none),
  // is read.
  Zone of(std::string_view tzid, const icaltimetype& value);

 private:
  Zone resolve(const std::string& tzid);

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  bool inCalendar_;
  int number_ = -1;
  TimezoneTexts* texts_;
  Notes& notes_;
  Budget* budget_;
  int lastYear_;
  Zone floating_;  // X-WR-TIMEZONE, else the machine's
  std::unordered_map<std::string, Zone, NameHash, std::equal_to<>> cache_;
};

}  // namespace calpeek::ical
