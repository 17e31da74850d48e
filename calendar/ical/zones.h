// Which zone a TZID names: the file's own definition, the system's zone of
// that name, or a Windows zone name.
#pragma once

#include <libical/ical.h>

#include <string>
#include <unordered_map>

#include "calendar/ical/vtimezones.h"
#include "calendar/ical/wall_clock.h"

namespace calpeek::ical {

// The system's zone for a TZID: the name itself, then what follows each slash
// of a prefixed name ("/mozilla.org/20050126_1/Europe/Berlin"), then the
// Windows names. Null for a name it does not know. Answers are kept for the
// process: zones are never freed.
icaltimezone* systemZone(const std::string& tzid);

// The zones of one VCALENDAR's times, resolved once per TZID.
class Zones {
 public:
  // `calendar` is null for events outside any VCALENDAR, which have no
  // VTIMEZONEs of their own.
  Zones(icalcomponent* calendar, TimezoneTexts* texts) : calendar_(calendar), texts_(texts) {}

  // Where `value`, the value of `property`, is read.
  Zone of(icalproperty* property, const icaltimetype& value);

 private:
  Zone resolve(const std::string& tzid);

  icalcomponent* calendar_;
  TimezoneTexts* texts_;
  std::unordered_map<std::string, Zone> cache_;
};

}  // namespace calpeek::ical
