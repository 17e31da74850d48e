// Finding the zone a TZID names, on the system or in the file.
#include "calendar/ical/zones.h"

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <mutex>
#include <string_view>

namespace calpeek::ical {

namespace {

// Longer names are no zone's, and are not looked for.
constexpr std::size_t kMaxZoneNameBytes = 80;
// libical keeps every zone it loads; past this many names, no more.
constexpr std::size_t kMaxKnownZoneNames = 4096;
// Windows and IANA zone names fit in far fewer UTF-16 units than this.
constexpr int32_t kMaxZoneIdUnits = 128;

// Only names that can be a path below the zoneinfo directory reach libical,
// which opens a file of that name.
bool plausibleZoneName(std::string_view name) {
  if (name.empty() || name.size() > kMaxZoneNameBytes) return false;
  bool componentStart = true;
  for (char c : name) {
    if (c == '/') {
      if (componentStart) return false;
      componentStart = true;
      continue;
    }
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '+' || c == '-' || (c == '.' && !componentStart);
    if (!ok) return false;
    componentStart = false;
  }
  return !componentStart;
}

icaltimezone* builtinZone(std::string_view name) {
  if (!plausibleZoneName(name)) return nullptr;
  return icaltimezone_get_builtin_timezone(std::string(name).c_str());
}

// Outlook names zones the Windows way ("W. Europe Standard Time").
icaltimezone* windowsZone(const std::string& tzid) {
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
  return builtinZone(std::string_view(utf8, static_cast<std::size_t>(utf8Length)));
}

}  // namespace

icaltimezone* systemZone(const std::string& tzid) {
  static std::mutex mutex;
  static auto* known = new std::unordered_map<std::string, icaltimezone*>();
  std::lock_guard lock(mutex);
  if (auto it = known->find(tzid); it != known->end()) return it->second;
  if (known->size() >= kMaxKnownZoneNames) return nullptr;
  icaltimezone* zone = builtinZone(tzid);
  for (std::size_t slash = tzid.find('/'); !zone && slash != std::string::npos;
       slash = tzid.find('/', slash + 1))
    zone = builtinZone(std::string_view(tzid).substr(slash + 1));
  if (!zone) zone = windowsZone(tzid);
  known->emplace(tzid, zone);
  return zone;
}

Zone Zones::of(icalproperty* property, const icaltimetype& value) {
  if (icaltime_is_utc(value)) return {Zone::Kind::utc, nullptr};
  if (value.is_date) return {};
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
  if (!tzid || !*tzid) return {};
  auto [it, fresh] = cache_.try_emplace(tzid);
  if (fresh) it->second = resolve(it->first);
  return it->second;
}

Zone Zones::resolve(const std::string& tzid) {
  if (calendar_) {
    if (icaltimezone* zone = texts_->find(tzid)) return {Zone::Kind::named, zone};
  }
  if (icaltimezone* zone = systemZone(tzid)) {
    if (zone == icaltimezone_get_utc_timezone()) return {Zone::Kind::utc, nullptr};
    return {Zone::Kind::named, zone};
  }
  return {};  // an unknown zone reads as floating time
}

}  // namespace calpeek::ical
