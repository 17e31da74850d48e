// Finding the zone a TZID names, on the system or in the file.
#include "calendar/ical/zones.h"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <cctype>
#include <charconv>
#include <string_view>

#include "calendar/ical/lines.h"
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

// Coordinated Universal Time as exporters spell it: Exchange's
// "tzone://Microsoft/Utc", Windows' "Coordinated Universal Time" with or
// without the "(UTC) " of its display name, and the usual abbreviations in
// any letter case. Windows' zones of a fixed offset from it ("(UTC-11:00)
// Coordinated Universal Time-11") are those offsets. Other display names
// ("(UTC) Dublin, Edinburgh, Lisbon, London") name zones with summer time.
const TzifZone* universalZone(std::string_view tzid) {
  constexpr std::string_view kExchange = "TZONE://MICROSOFT/";
  if (caseless(tzid.substr(0, kExchange.size()), kExchange)) tzid.remove_prefix(kExchange.size());
  if (!tzid.empty() && tzid[0] == '(') {
    const std::size_t close = tzid.find(") ");
    if (close == std::string_view::npos ||
        !(caseless(tzid.substr(1, 3), "UTC") || caseless(tzid.substr(1, 3), "GMT")))
      return nullptr;
    tzid.remove_prefix(close + 2);
  }
  constexpr std::string_view kWindows = "COORDINATED UNIVERSAL TIME";
  if (caseless(tzid.substr(0, kWindows.size()), kWindows)) {
    const std::string_view offset = tzid.substr(kWindows.size());
    if (offset.empty()) return systemTzif("UTC");
    const bool hours = offset.size() == 3 && (offset[0] == '+' || offset[0] == '-') &&
                       std::isdigit(static_cast<unsigned char>(offset[1])) &&
                       std::isdigit(static_cast<unsigned char>(offset[2]));
    return hours ? windowsZone("UTC" + std::string(offset)) : nullptr;
  }
  for (std::string_view name : {"UTC", "UT", "UCT", "GMT", "Z", "ZULU", "UNIVERSAL"})
    if (caseless(tzid, name)) return systemTzif("UTC");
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
  if (const TzifZone* zone = windowsZone(tzid)) return zone;
  return universalZone(tzid);
}

int Zones::numberOf(icalcomponent* calendar) {
  const auto marker = namedPropertyText(calendar, kCalendarMarker);
  int number = -1;
  if (marker) std::from_chars(marker->data(), marker->data() + marker->size(), number);
  return number;
}

Zones::Zones(std::optional<int> calendar, const std::optional<std::string>& calendarZone, TimezoneTexts* texts,
             Notes& notes, Budget* budget, const WallClock* clock)
    : inCalendar_(calendar.has_value()),
      number_(calendar.value_or(-1)),
      texts_(texts),
      notes_(notes),
      budget_(budget),
      lastYear_(clock ? clock->lastYear() : 9999) {
  if (!calendar) return;
  // Web calendars name the zone their floating times are meant in.
  if (calendarZone) {
    const Zone zone = resolve(*calendarZone);
    if (zone.kind != Zone::Kind::local) floating_ = zone;
  }
}

Zones::Zones(icalcomponent* calendar, TimezoneTexts* texts, Notes& notes, Budget* budget, const WallClock* clock)
    : Zones(calendar ? std::optional<int>(numberOf(calendar)) : std::nullopt,
            calendar ? namedPropertyText(calendar, "X-WR-TIMEZONE") : std::nullopt, texts, notes, budget, clock) {}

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
  bool unpaid = false;
  if (inCalendar_) {
    if (const auto* entry = texts_->entry(tzid, number_); entry && entry->zone) {
      // A zone kept for the process is expanded once: its first user in the
      // query pays. One of the file's own is paid for by the file.
      const std::uint64_t cost = entry->cost(lastYear_);
      if (!budget_ || (entry->kept ? budget_->spendOnce(entry, Cost::steps, cost) : budget_->spend(Cost::steps, cost)))
        return {Zone::Kind::named, entry->zone};
      unpaid = true;
    }
    refused = texts_->defines(tzid);
  }
  const TzifZone* system = systemZone(tzid);
  if (unpaid) {
    notes_.add(Reason::overBudget, "TZID \"" + tzid + "\": its VTIMEZONE is not used, times are read " +
                                       (system ? "in the system's zone of that name" : "as floating time"));
  } else if (refused) {
    notes_.add(Reason::refusedTimezone,
               "TZID \"" + tzid + "\"" + (system ? ", read in the system's zone of that name" : ""));
  } else if (!system) {
    notes_.add(Reason::unknownZone, "TZID \"" + tzid + "\"");
  }
  // An unknown zone reads as floating time.
  return system ? systemKind(system) : floating_;
}

}  // namespace calpeek::ical
