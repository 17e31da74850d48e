// Finding the zone a TZID names, on the system or in the file.
#include "calendar/ical/zones.h"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <charconv>
#include <string_view>

#include "calendar/ical/parse.h"

namespace calpeek::ical {

namespace {

// Windows and IANA zone names fit in far fewer UTF-16 units than this.
constexpr int32_t kMaxZoneIdUnits = 128;

// Outlook names zones the Windows way ("W. Europe Standard Time").
const TzifZone* windowsZone(const std::string& tzid) {
  UErrorCode status = U_ZERO_ERROR;
  UChar windowsId[kMaxZoneIdUnits];
  int32_t length = 0;
  u_strFromUTF8(windowsId, kMaxZoneIdUnits, &length, tzid.data(), static_cast<int32_t>(tzid.size()), &status);
  if (U_FAILURE(status) || length >= kMaxZoneIdUnits) return nullptr;
  UChar ianaId[kMaxZoneIdUnits];
  const int32_t ianaLength =
      ucal_getTimeZoneIDForWindowsID(windowsId, length, nullptr, ianaId, kMaxZoneIdUnits, &status);
  if (U_FAILURE(status) || ianaLength <= 0 || ianaLength >= kMaxZoneIdUnits) return nullptr;
  char utf8[2 * kMaxZoneIdUnits];
  int32_t utf8Length = 0;
  u_strToUTF8(utf8, sizeof utf8, &utf8Length, ianaId, ianaLength, &status);
  if (U_FAILURE(status) || utf8Length <= 0 || utf8Length >= static_cast<int32_t>(sizeof utf8)) return nullptr;
  return systemTzif(std::string_view(utf8, static_cast<std::size_t>(utf8Length)));
}

// The zone named by what follows a slash of `tzid`, the longest such name first.
const TzifZone* zoneAtTheEnd(std::string_view tzid) {
  for (std::size_t slash = tzid.find('/'); slash != std::string_view::npos; slash = tzid.find('/', slash + 1))
    if (const TzifZone* zone = systemTzif(tzid.substr(slash + 1))) return zone;
  return nullptr;
}

Zone systemKind(const TzifZone* zone) { return {Zone::Kind::system, nullptr, zone}; }

}  // namespace

const TzifZone* namedSystemZone(const std::string& tzid) {
  // A leading slash marks an identifier of a global registry (RFC 5545,
  // 3.2.19); the ones clients write end in the database's own name.
  if (!tzid.empty() && tzid[0] == '/') return zoneAtTheEnd(tzid);
  // Area/Location names are the database's and mean nothing else. A bare
  // name (GMT, EST, CET) is one that clients also give zones of their own.
  if (tzid.find('/') == std::string::npos) return nullptr;
  return systemTzif(tzid);
}

const TzifZone* systemZone(const std::string& tzid) {
  if (const TzifZone* zone = namedSystemZone(tzid)) return zone;
  if (const TzifZone* zone = systemTzif(tzid)) return zone;
  if (const TzifZone* zone = zoneAtTheEnd(tzid)) return zone;
  return windowsZone(tzid);
}

int Zones::numberOf(icalcomponent* calendar) {
  const auto marker = namedPropertyText(calendar, kCalendarMarker);
  int number = -1;
  if (marker) std::from_chars(marker->data(), marker->data() + marker->size(), number);
  return number;
}

Zones::Zones(std::optional<int> calendar, const std::optional<std::string>& calendarZone, TimezoneTexts* texts,
             Notes& notes)
    : inCalendar_(calendar.has_value()), number_(calendar.value_or(-1)), texts_(texts), notes_(notes) {
  if (!calendar) return;
  // Web calendars name the zone their floating times are meant in.
  if (calendarZone) {
    const Zone zone = resolve(*calendarZone);
    if (zone.kind != Zone::Kind::local) floating_ = zone;
  }
}

Zones::Zones(icalcomponent* calendar, TimezoneTexts* texts, Notes& notes)
    : Zones(calendar ? std::optional<int>(numberOf(calendar)) : std::nullopt,
            calendar ? namedPropertyText(calendar, "X-WR-TIMEZONE") : std::nullopt, texts, notes) {}

Zone Zones::of(std::string_view tzid, const icaltimetype& value) {
  if (icaltime_is_utc(value)) return {Zone::Kind::utc, nullptr};
  if (value.is_date) return {};
  if (tzid.empty()) return floating_;
  auto it = cache_.find(tzid);
  if (it == cache_.end()) {
    it = cache_.emplace(std::string(tzid), Zone{}).first;
    it->second = resolve(it->first);
  }
  return it->second;
}

Zone Zones::resolve(const std::string& tzid) {
  // The system's zone of a name that is the database's: its history is whole
  // and kept current, where a file's copy may start late or be outdated.
  if (const TzifZone* zone = namedSystemZone(tzid)) return systemKind(zone);
  bool refused = false;
  if (inCalendar_) {
    if (icaltimezone* zone = texts_->find(tzid, number_)) return {Zone::Kind::named, zone};
    refused = texts_->defines(tzid);
  }
  if (const TzifZone* zone = systemZone(tzid)) {
    if (refused) notes_.add(Reason::refusedTimezone, "TZID \"" + tzid + "\", read in the system's zone of that name");
    return systemKind(zone);
  }
  // An unknown zone reads as floating time.
  notes_.add(refused ? Reason::refusedTimezone : Reason::unknownZone, "TZID \"" + tzid + "\"");
  return floating_;
}

}  // namespace calpeek::ical
