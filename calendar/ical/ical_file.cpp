#include "calendar/ical/ical_file.h"

#include <libical/ical.h>
#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace calpeek::ical {
namespace {

constexpr std::int64_t kDay = 86400;
// Instants outside years 1 to 9999 have no iCalendar spelling.
constexpr double kEarliest = -62135596800.0;  // 0001-01-01T00:00:00Z
constexpr double kLatest = 253402300799.0;    // 9999-12-31T23:59:59Z
// UTC offsets change by at most a few hours; wall-clock bounds get this slack.
constexpr std::int64_t kOffsetSlack = 3 * 3600;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Proleptic Gregorian day numbers, day 0 being 1970-01-01.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// A time's fields read as if they were UTC: arithmetic on wall-clock time.
std::int64_t wallSeconds(const icaltimetype& t) {
  std::int64_t s = daysFromCivil(t.year, static_cast<unsigned>(t.month),
                                 static_cast<unsigned>(t.day)) * kDay;
  if (!t.is_date) s += t.hour * 3600 + t.minute * 60 + t.second;
  return s;
}

std::int64_t wallDay(const icaltimetype& t) {
  return daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
}

icaltimetype wallTime(std::int64_t s, bool isDate) {
  const std::int64_t days = floorDiv(s, kDay);
  const std::int64_t rest = s - days * kDay;
  icaltimetype t = icaltime_null_time();
  civilFromDays(days, t.year, t.month, t.day);
  if (!isDate) {
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest % 3600 / 60);
    t.second = static_cast<int>(rest % 60);
  }
  t.is_date = isDate ? 1 : 0;
  return t;
}

bool sane(const icaltimetype& t) {
  if (icaltime_is_null_time(t) || t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 ||
      t.day < 1 || t.day > icaltime_days_in_month(t.month, t.year))
    return false;
  return t.is_date || (t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 &&
                       t.second >= 0 && t.second <= 60);
}

double clampInstant(double t) { return std::clamp(t, kEarliest, kLatest); }

struct Zone {
  enum class Kind { local, utc, named };
  Kind kind = Kind::local;  // floating times and dates: the machine's zone
  icaltimezone* tz = nullptr;
};

// Converts wall-clock times of one file. Far beyond the window a zone's
// offset is taken from a nearer year, so that no conversion makes libical
// compute thousands of years of transitions.
class Clock {
 public:
  explicit Clock(int yearLimit) : yearLimit_(yearLimit) {}

  Instant instant(icaltimetype wall, const Zone& zone) const {
    switch (zone.kind) {
      case Zone::Kind::utc:
        return static_cast<Instant>(wallSeconds(wall));
      case Zone::Kind::named: {
        const std::int64_t seconds = wallSeconds(wall);
        icaltimetype probe = wall;
        probe.zone = nullptr;
        probe.is_date = 0;
        if (probe.year > yearLimit_) {
          probe.year = yearLimit_;
          if (probe.day > icaltime_days_in_month(probe.month, probe.year)) probe.day = 28;
        }
        const std::int64_t offset =
            wallSeconds(probe) - static_cast<std::int64_t>(icaltime_as_timet_with_zone(probe, zone.tz));
        return static_cast<Instant>(seconds - offset);
      }
      case Zone::Kind::local:
        break;
    }
    std::tm tm{};
    tm.tm_year = wall.year - 1900;
    tm.tm_mon = wall.month - 1;
    tm.tm_mday = wall.day;
    if (!wall.is_date) {
      tm.tm_hour = wall.hour;
      tm.tm_min = wall.minute;
      tm.tm_sec = wall.second;
    }
    tm.tm_isdst = -1;
    return static_cast<Instant>(std::mktime(&tm));
  }

  // Wall-clock seconds of an instant in a zone.
  std::int64_t wall(Instant at, const Zone& zone) const {
    const auto t = static_cast<std::int64_t>(std::floor(clampInstant(at)));
    switch (zone.kind) {
      case Zone::Kind::utc:
        return t;
      case Zone::Kind::named: {
        icaltimetype u = wallTime(t, false);
        if (u.year > yearLimit_) u.year = yearLimit_;
        if (u.day > icaltime_days_in_month(u.month, u.year)) u.day = 28;
        icaltimetype z = u;
        icaltimezone_convert_time(&z, icaltimezone_get_utc_timezone(), zone.tz);
        return t + (wallSeconds(z) - wallSeconds(u));
      }
      case Zone::Kind::local:
        break;
    }
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return t;
    return t + tm.tm_gmtoff;
  }

 private:
  int yearLimit_;
};

template <std::size_t N>
std::size_t parts(const short (&by)[N]) {
  std::size_t n = 0;
  while (n < N && by[n] != ICAL_RECURRENCE_ARRAY_MAX) ++n;
  return n;
}

// A VTIMEZONE that libical could be made to expand without bound (a rule
// other than yearly, an absurd offset) is not used.
bool saneTimezone(icalcomponent* vtimezone) {
  if (!vtimezone) return false;
  int observances = 0;
  for (icalcomponent* c = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
    const icalcomponent_kind kind = icalcomponent_isa(c);
    if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) continue;
    icalproperty* start = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY);
    icalproperty* to = icalcomponent_get_first_property(c, ICAL_TZOFFSETTO_PROPERTY);
    if (!start || !to || !sane(icalproperty_get_dtstart(start))) return false;
    if (std::abs(icalproperty_get_tzoffsetto(to)) >= kDay) return false;
    for (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); r;
         r = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY)) {
      const icalrecurrencetype rule = icalproperty_get_rrule(r);
      if (rule.freq != ICAL_YEARLY_RECURRENCE || rule.interval != 1) return false;
      // One change a year, as zones have it: a month, a weekday, a week of days.
      if (parts(rule.by_hour) || parts(rule.by_minute) || parts(rule.by_second) || parts(rule.by_set_pos) ||
          parts(rule.by_year_day) || parts(rule.by_week_no) || parts(rule.by_month) > 1 ||
          parts(rule.by_day) > 1 || parts(rule.by_month_day) > 7)
        return false;
    }
    ++observances;
  }
  return observances > 0;
}

// Only names that can be a path below the zoneinfo directory reach libical,
// which opens a file of that name.
bool plausibleZoneName(std::string_view name) {
  if (name.empty() || name.size() > 80) return false;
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
  UChar windowsId[128];
  int32_t length = 0;
  u_strFromUTF8(windowsId, 128, &length, tzid.data(), static_cast<int32_t>(tzid.size()), &status);
  if (U_FAILURE(status) || length >= 128) return nullptr;
  UChar ianaId[128];
  const int32_t ianaLength = ucal_getTimeZoneIDForWindowsID(windowsId, length, nullptr, ianaId, 128, &status);
  if (U_FAILURE(status) || ianaLength <= 0 || ianaLength >= 128) return nullptr;
  char utf8[256];
  int32_t utf8Length = 0;
  u_strToUTF8(utf8, sizeof utf8, &utf8Length, ianaId, ianaLength, &status);
  if (U_FAILURE(status) || utf8Length <= 0 || utf8Length >= static_cast<int32_t>(sizeof utf8)) return nullptr;
  return builtinZone(std::string_view(utf8, static_cast<std::size_t>(utf8Length)));
}

// The system's zone for a TZID: the name itself, then what follows each slash
// of a prefixed name ("/mozilla.org/20050126_1/Europe/Berlin"), then the
// Windows names. Answers are kept for the process: zones are never freed.
icaltimezone* systemZone(const std::string& tzid) {
  static std::mutex mutex;
  static auto* known = new std::unordered_map<std::string, icaltimezone*>();
  std::lock_guard lock(mutex);
  if (auto it = known->find(tzid); it != known->end()) return it->second;
  // libical keeps every zone it loads; past this many names, no more.
  if (known->size() >= 4096) return nullptr;
  icaltimezone* zone = builtinZone(tzid);
  for (std::size_t slash = tzid.find('/'); !zone && slash != std::string::npos;
       slash = tzid.find('/', slash + 1))
    zone = builtinZone(std::string_view(tzid).substr(slash + 1));
  if (!zone) zone = windowsZone(tzid);
  known->emplace(tzid, zone);
  return zone;
}

// The VTIMEZONE blocks of a file's text. Clients write the same definitions
// into every file, and libical's first conversion with a zone expands its
// whole history, so zones are built once per distinct text and kept for the
// process.
class TimezoneTexts {
 public:
  explicit TimezoneTexts(std::string_view text) : text_(text) {}

  // The zone a block of this file defines under `tzid`; null when none does.
  icaltimezone* find(const std::string& tzid) {
    if (!scanned_) scan();
    for (const Entry* e : entries_)
      if (e && e->tzid == tzid) return e->zone;
    return nullptr;
  }

 private:
  struct Entry {
    std::string tzid;
    icaltimezone* zone = nullptr;
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
      if (zone) icaltimezone_free(zone, 1);
    }
  };

  void scan() {
    scanned_ = true;
    constexpr std::string_view begin = "BEGIN:VTIMEZONE";
    constexpr std::string_view end = "END:VTIMEZONE";
    for (std::size_t at = text_.find(begin); at != std::string_view::npos; at = text_.find(begin, at + 1)) {
      if (at != 0 && text_[at - 1] != '\n') continue;
      std::size_t stop = text_.find(end, at);
      if (stop == std::string_view::npos) break;
      stop = text_.find('\n', stop);
      stop = stop == std::string_view::npos ? text_.size() : stop + 1;
      entries_.push_back(entryFor(text_.substr(at, stop - at), own_));
    }
  }

  // Kept for the process, or past a bound on their number, in `own` for
  // this file alone.
  static const Entry* entryFor(std::string_view block, std::vector<std::unique_ptr<Entry>>& own) {
    static std::mutex mutex;
    static auto* known = new std::unordered_map<std::string, std::unique_ptr<Entry>>();
    {
      std::lock_guard lock(mutex);
      if (auto it = known->find(std::string(block)); it != known->end()) return it->second.get();
    }
    auto entry = std::make_unique<Entry>();
    icalcomponent* c = icalparser_parse_string(std::string(block).c_str());
    if (c && icalcomponent_isa(c) == ICAL_VTIMEZONE_COMPONENT && saneTimezone(c)) {
      if (icalproperty* id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY)) {
        if (const char* tzid = icalproperty_get_tzid(id)) entry->tzid = tzid;
      }
      entry->zone = icaltimezone_new();
      if (icaltimezone_set_component(entry->zone, c)) {
        c = nullptr;  // the zone owns it now
      } else {
        icaltimezone_free(entry->zone, 1);
        entry->zone = nullptr;
      }
    }
    if (c) icalcomponent_free(c);
    std::lock_guard lock(mutex);
    if (known->size() >= 512) {
      own.push_back(std::move(entry));
      return own.back().get();
    }
    auto [it, fresh] = known->try_emplace(std::string(block), std::move(entry));
    return it->second.get();
  }

  std::string_view text_;
  bool scanned_ = false;
  std::vector<const Entry*> entries_;
  std::vector<std::unique_ptr<Entry>> own_;
};

class Zones {
 public:
  Zones(icalcomponent* calendar, TimezoneTexts* texts) : calendar_(calendar), texts_(texts) {}

  Zone of(icalproperty* property, const icaltimetype& value) {
    if (icaltime_is_utc(value)) return {Zone::Kind::utc, nullptr};
    if (value.is_date) return {};
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
    if (!tzid || !*tzid) return {};
    auto [it, fresh] = cache_.try_emplace(tzid);
    if (fresh) it->second = resolve(it->first);
    return it->second;
  }

 private:
  Zone resolve(const std::string& tzid) {
    if (calendar_) {
      if (icaltimezone* zone = texts_->find(tzid)) return {Zone::Kind::named, zone};
    }
    if (icaltimezone* zone = systemZone(tzid)) {
      if (zone == icaltimezone_get_utc_timezone()) return {Zone::Kind::utc, nullptr};
      return {Zone::Kind::named, zone};
    }
    return {};  // an unknown zone reads as floating time
  }

  icalcomponent* calendar_;
  TimezoneTexts* texts_;
  std::unordered_map<std::string, Zone> cache_;
};

// Length of an occurrence: whole days added on the wall clock, then seconds.
struct Span {
  std::int64_t days = 0;
  double seconds = 0;
  double approxSeconds() const { return static_cast<double>(days * kDay) + seconds; }
};

// Days and seconds are capped so that no end lands outside years 1 to 9999.
constexpr std::int64_t kMaxSpanDays = 366 * 100;

std::optional<std::string> valueText(icalproperty* property) {
  if (!property) return std::nullopt;
  icalvalue* value = icalproperty_get_value(property);
  if (!value) return std::nullopt;
  const char* text = nullptr;
  switch (icalvalue_isa(value)) {
    case ICAL_TEXT_VALUE:
      text = icalvalue_get_text(value);
      break;
    case ICAL_URI_VALUE:
      text = icalvalue_get_uri(value);
      break;
    case ICAL_X_VALUE:
      text = icalvalue_get_x(value);
      break;
    default:
      text = icalvalue_as_ical_string(value);
      break;
  }
  if (!text) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> propertyText(icalcomponent* c, icalproperty_kind kind) {
  return valueText(icalcomponent_get_first_property(c, kind));
}

std::optional<std::string> namedPropertyText(icalcomponent* c, std::string_view name) {
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
    const char* n = icalproperty_get_property_name(p);
    if (n && std::string_view(n).size() == name.size() &&
        std::equal(name.begin(), name.end(), n,
                   [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
      return valueText(p);
  }
  return std::nullopt;
}

struct Piece {
  icalcomponent* component = nullptr;
  Zones* zones = nullptr;
  std::optional<std::string> uid;
  int sequence = 0;
  std::size_t order = 0;
  icalproperty* recurrenceId = nullptr;
};

// Matches occurrences against EXDATE and RECURRENCE-ID values: by instant when
// both are dates or both are date-times, by calendar day when they differ.
struct Exclusions {
  std::vector<Instant> instants;
  std::vector<std::int64_t> days;

  void add(const icaltimetype& value, const Zone& zone, bool seriesIsDate, const Clock& clock) {
    if (!sane(value)) return;
    if (static_cast<bool>(value.is_date) == seriesIsDate)
      instants.push_back(clock.instant(value, zone));
    else
      days.push_back(wallDay(value));
  }
  void seal() {
    std::sort(instants.begin(), instants.end());
    std::sort(days.begin(), days.end());
  }
  bool contains(Instant start, const icaltimetype& wall) const {
    return std::binary_search(instants.begin(), instants.end(), start) ||
           (!days.empty() && std::binary_search(days.begin(), days.end(), wallDay(wall)));
  }
};

bool overlaps(Instant start, Instant end, const Window& w) {
  return start < w.end && (end > w.start || (end == start && start >= w.start));
}

// What a listing never reads: properties of people, bookkeeping, vendor
// extensions, and components other than events. libical spends most of its
// parse on these (attendee parameters above all), so they are dropped from
// the text before it sees it.
bool unread(std::string_view name) {
  static constexpr std::string_view kDropped[] = {
      "ATTENDEE", "ORGANIZER", "ATTACH",        "CATEGORIES", "COMMENT", "CONTACT", "RESOURCES",
      "RELATED-TO", "REQUEST-STATUS", "DTSTAMP", "CREATED", "LAST-MODIFIED", "TRANSP", "CLASS",
      "PRIORITY", "GEO", "PRODID", "CALSCALE", "METHOD", "IMAGE", "CONFERENCE"};
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x & ~0x20) == y || x == y; });
  };
  if (name.size() > 2 && (name[0] | 0x20) == 'x' && name[1] == '-')
    return !same(name, "X-WR-CALNAME") && !same(name, "X-APPLE-CALENDAR-COLOR");
  for (std::string_view d : kDropped)
    if (same(name, d)) return true;
  return false;
}

bool unreadComponent(std::string_view value) {
  static constexpr std::string_view kDropped[] = {"VALARM", "VTODO", "VJOURNAL", "VFREEBUSY", "VAVAILABILITY"};
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
  for (std::string_view d : kDropped)
    if (value.size() == d.size() &&
        std::equal(value.begin(), value.end(), d.begin(), [](char x, char y) { return (x & ~0x20) == y; }))
      return true;
  return false;
}

// The text without the lines of `unread` properties and components; folded
// continuation lines go with their line. Lines end in LF, CRLF or a lone CR
// and leave ending in LF; the text ends at a NUL, as a C string would.
void essentials(std::string_view text, std::string& out) {
  out.clear();
  text = text.substr(0, text.find('\0'));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  out.reserve(text.size() + 1);
  auto caseless = [](std::string_view a, std::string_view upper) {
    return a.size() == upper.size() &&
           std::equal(a.begin(), a.end(), upper.begin(), [](char x, char y) { return (x & ~0x20) == y; });
  };
  int skippedDepth = 0;
  bool skipping = false;
  while (!text.empty()) {
    const std::size_t eol = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, eol);
    std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    if (eol != std::string_view::npos && text[eol] == '\r' && next < text.size() && text[next] == '\n') ++next;
    text.remove_prefix(next);
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!skipping) out.append(line).push_back('\n');
      continue;
    }
    const std::size_t nameEnd = line.find_first_of(":;");
    const std::string_view name = line.substr(0, nameEnd);
    const std::string_view value = nameEnd < line.size() ? line.substr(nameEnd + 1) : std::string_view();
    const bool begin = caseless(name, "BEGIN");
    const bool end = caseless(name, "END");
    if (skippedDepth > 0) {
      if (begin) ++skippedDepth;
      if (end) --skippedDepth;
      skipping = true;
      continue;
    }
    if (begin && nameEnd < line.size() && line[nameEnd] == ':' && unreadComponent(value)) {
      skippedDepth = 1;
      skipping = true;
      continue;
    }
    skipping = !begin && !end && unread(name);
    if (skipping) continue;
    if (begin || end) {
      // Component names in capitals, so that VTIMEZONE blocks are found in
      // the text however they are spelt.
      for (char c : line) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    } else {
      out.append(line);
    }
    out.push_back('\n');
  }
}

// Hands libical the text a piece at a time as fgets would. libical's own
// reader of strings searches the whole rest of the text for each piece,
// which takes hours on a line of megabytes.
struct TextCursor {
  const char* at;
  const char* end;
};

char* nextPiece(char* out, std::size_t size, void* data) {
  auto* cursor = static_cast<TextCursor*>(data);
  if (cursor->at >= cursor->end || size < 2) return nullptr;
  std::size_t n = std::min<std::size_t>(size - 1, static_cast<std::size_t>(cursor->end - cursor->at));
  if (const void* lf = std::memchr(cursor->at, '\n', n))
    n = static_cast<std::size_t>(static_cast<const char*>(lf) - cursor->at) + 1;
  std::memcpy(out, cursor->at, n);
  out[n] = '\0';
  cursor->at += n;
  return out;
}

class FileReader {
 public:
  explicit FileReader(const Window& window)
      : window_(window), clock_(yearLimitFor(window)) {}

  FileContents read(const char* original) {
    thread_local std::string kept;
    essentials(original, kept);
    TimezoneTexts timezoneTexts(kept);
    TextCursor cursor{kept.data(), kept.data() + kept.size()};
    icalparser* parser = icalparser_new();
    if (!parser) return {};
    icalparser_set_gen_data(parser, &cursor);
    icalcomponent* root = icalparser_parse(parser, nextPiece);
    icalparser_free(parser);
    if (!root) return {};
    std::vector<icalcomponent*> calendars;
    std::vector<icalcomponent*> bare;
    switch (icalcomponent_isa(root)) {
      case ICAL_VCALENDAR_COMPONENT:
        calendars.push_back(root);
        break;
      case ICAL_VEVENT_COMPONENT:
        bare.push_back(root);
        break;
      case ICAL_XROOT_COMPONENT:
        for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT); c;
             c = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
          if (icalcomponent_isa(c) == ICAL_VCALENDAR_COMPONENT) calendars.push_back(c);
          if (icalcomponent_isa(c) == ICAL_VEVENT_COMPONENT) bare.push_back(c);
        }
        break;
      default:
        break;
    }

    FileContents contents;
    std::vector<std::unique_ptr<Zones>> zones;
    std::vector<Piece> pieces;
    for (icalcomponent* calendar : calendars) {
      if (!contents.calendarName) contents.calendarName = namedPropertyText(calendar, "X-WR-CALNAME");
      if (!contents.calendarColor) {
        contents.calendarColor = namedPropertyText(calendar, "X-APPLE-CALENDAR-COLOR");
        if (!contents.calendarColor) contents.calendarColor = namedPropertyText(calendar, "COLOR");
      }
      zones.push_back(std::make_unique<Zones>(calendar, &timezoneTexts));
      for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); c;
           c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
        pieces.push_back(pieceOf(c, zones.back().get(), pieces.size()));
    }
    if (!bare.empty()) {
      zones.push_back(std::make_unique<Zones>(nullptr, &timezoneTexts));
      for (icalcomponent* c : bare) pieces.push_back(pieceOf(c, zones.back().get(), pieces.size()));
    }

    collect(pieces);
    std::stable_sort(found_.begin(), found_.end(),
                     [](const Found& a, const Found& b) {
                       return a.occurrence.start < b.occurrence.start ||
                              (a.occurrence.start == b.occurrence.start && a.order < b.order);
                     });
    contents.occurrences.reserve(found_.size());
    for (auto& f : found_) contents.occurrences.push_back(std::move(f.occurrence));
    icalcomponent_free(root);
    return contents;
  }

 private:
  struct Found {
    Occurrence occurrence;
    std::size_t order;
  };

  struct Series {
    icaltimetype start;  // wall clock
    Zone zone;
    Span span;
  };

  static int yearLimitFor(const Window& w) {
    const std::int64_t s = static_cast<std::int64_t>(std::floor(clampInstant(w.end)));
    return std::min(9999, wallTime(s, true).year + 2);
  }

  static Piece pieceOf(icalcomponent* c, Zones* zones, std::size_t order) {
    Piece piece;
    piece.component = c;
    piece.zones = zones;
    piece.uid = propertyText(c, ICAL_UID_PROPERTY);
    if (piece.uid && piece.uid->empty()) piece.uid.reset();
    if (icalcomponent_get_first_property(c, ICAL_SEQUENCE_PROPERTY))
      piece.sequence = icalcomponent_get_sequence(c);
    piece.order = order;
    piece.recurrenceId = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
    return piece;
  }

  // The latest revision (highest SEQUENCE, then last in the file) of each
  // event and of each of its overrides is the one that counts.
  void collect(std::vector<Piece>& pieces) {
    std::map<std::string, std::size_t> masterByUid;
    std::vector<const Piece*> masters;
    std::vector<const Piece*> overrides;
    for (const Piece& p : pieces) {
      if (p.recurrenceId) {
        overrides.push_back(&p);
        continue;
      }
      if (!p.uid) {
        masters.push_back(&p);
        continue;
      }
      auto [it, fresh] = masterByUid.try_emplace(*p.uid, masters.size());
      if (fresh)
        masters.push_back(&p);
      else if (p.sequence >= masters[it->second]->sequence)
        masters[it->second] = &p;
    }

    std::map<std::string, std::vector<const Piece*>> overridesByUid;
    for (const Piece* p : overrides) {
      if (p->uid) overridesByUid[*p->uid].push_back(p);
      else single(*p, nullptr);
    }

    for (const Piece* m : masters) {
      auto it = m->uid ? overridesByUid.find(*m->uid) : overridesByUid.end();
      const std::vector<const Piece*> none;
      const auto& mine = it != overridesByUid.end() ? it->second : none;
      series(*m, mine);
    }
    // Overrides without a master in this file still stand as events.
    for (auto& [uid, list] : overridesByUid) {
      if (masterByUid.count(uid)) continue;
      for (const Piece* p : latestOverrides(list, nullptr)) single(*p, nullptr);
    }
  }

  std::optional<Series> seriesOf(const Piece& p, const Span* fallbackSpan) {
    icalproperty* startProperty = icalcomponent_get_first_property(p.component, ICAL_DTSTART_PROPERTY);
    icaltimetype start = icaltime_null_time();
    Zone zone;
    if (startProperty) {
      start = icalproperty_get_dtstart(startProperty);
      zone = p.zones->of(startProperty, start);
    } else if (p.recurrenceId) {
      // An override without its own start keeps the one it replaces.
      start = icalproperty_get_recurrenceid(p.recurrenceId);
      zone = p.zones->of(p.recurrenceId, start);
    }
    if (!sane(start)) return std::nullopt;
    start.zone = nullptr;
    Series s{start, zone, {}};
    s.span = spanOf(p, s, fallbackSpan);
    return s;
  }

  Span spanOf(const Piece& p, const Series& s, const Span* fallback) {
    const bool allDay = s.start.is_date;
    if (icalproperty* endProperty = icalcomponent_get_first_property(p.component, ICAL_DTEND_PROPERTY)) {
      icaltimetype end = icalproperty_get_dtend(endProperty);
      if (sane(end)) {
        if (allDay && end.is_date) return {std::clamp<std::int64_t>(wallDay(end) - wallDay(s.start), 1, kMaxSpanDays), 0};
        const Zone endZone = p.zones->of(endProperty, end);
        end.zone = nullptr;
        const double seconds = clock_.instant(end, endZone) - clock_.instant(s.start, s.zone);
        return {0, std::clamp(seconds, 0.0, static_cast<double>(kMaxSpanDays * kDay))};
      }
    } else if (icalproperty* d = icalcomponent_get_first_property(p.component, ICAL_DURATION_PROPERTY)) {
      const icaldurationtype duration = icalproperty_get_duration(d);
      if (!icaldurationtype_is_bad_duration(duration) && !duration.is_neg) {
        const std::int64_t days =
            std::min<std::int64_t>(static_cast<std::int64_t>(duration.weeks) * 7 + duration.days, kMaxSpanDays);
        if (allDay) return {std::max<std::int64_t>(days, 1), 0};
        const double seconds = static_cast<double>(std::min<std::int64_t>(
            static_cast<std::int64_t>(duration.hours) * 3600 + duration.minutes * 60 + duration.seconds,
            kMaxSpanDays * kDay));
        return {days, seconds};
      }
    }
    if (fallback) return *fallback;
    return allDay ? Span{1, 0} : Span{0, 0};
  }

  Instant endOf(const icaltimetype& wallStart, const Zone& zone, Instant start, const Span& span) const {
    Instant end = start + span.seconds;
    if (span.days != 0) {
      const icaltimetype wallEnd = wallTime(wallSeconds(wallStart) + span.days * kDay, wallStart.is_date);
      end = (sane(wallEnd) ? clock_.instant(wallEnd, zone) : start + static_cast<double>(span.days * kDay)) +
            span.seconds;
    }
    return std::max(end, start);
  }

  std::shared_ptr<const EventTexts> textsOf(const Piece& p) {
    auto texts = std::make_shared<EventTexts>();
    texts->uid = p.uid;
    texts->title = propertyText(p.component, ICAL_SUMMARY_PROPERTY);
    texts->location = propertyText(p.component, ICAL_LOCATION_PROPERTY);
    texts->notes = propertyText(p.component, ICAL_DESCRIPTION_PROPERTY);
    texts->url = propertyText(p.component, ICAL_URL_PROPERTY);
    return texts;
  }

  static bool cancelled(const Piece& p) {
    return icalcomponent_get_first_property(p.component, ICAL_STATUS_PROPERTY) &&
           icalcomponent_get_status(p.component) == ICAL_STATUS_CANCELLED;
  }

  // Of several overrides of one instance, the latest revision.
  std::vector<const Piece*> latestOverrides(const std::vector<const Piece*>& list, const Series* master) {
    std::vector<std::pair<std::pair<Instant, std::int64_t>, const Piece*>> keyed;
    for (const Piece* p : list) {
      icaltimetype rid = icalproperty_get_recurrenceid(p->recurrenceId);
      if (!sane(rid)) continue;
      const Zone zone = p->zones->of(p->recurrenceId, rid);
      rid.zone = nullptr;
      const bool dateKey = master && static_cast<bool>(rid.is_date) != static_cast<bool>(master->start.is_date);
      std::pair<Instant, std::int64_t> key =
          dateKey ? std::pair<Instant, std::int64_t>{0, wallDay(rid)}
                  : std::pair<Instant, std::int64_t>{clock_.instant(rid, zone), 0};
      auto same = std::find_if(keyed.begin(), keyed.end(), [&](auto& k) { return k.first == key; });
      if (same == keyed.end())
        keyed.push_back({key, p});
      else if (p->sequence >= same->second->sequence)
        same->second = p;
    }
    std::vector<const Piece*> latest;
    for (auto& k : keyed) latest.push_back(k.second);
    return latest;
  }

  void add(const Piece& p, Instant start, Instant end, bool allDay,
           std::shared_ptr<const EventTexts>& texts) {
    if (!texts) texts = textsOf(p);
    found_.push_back({Occurrence{start, end, allDay, texts}, p.order});
  }

  // An event without recurrence, or one override: at most one occurrence.
  void single(const Piece& p, const Span* fallbackSpan) {
    if (cancelled(p)) return;
    const auto s = seriesOf(p, fallbackSpan);
    if (!s) return;
    // Far from the window: no conversion needed to know it is out.
    const double approxStart = static_cast<double>(wallSeconds(s->start));
    if (approxStart - 2 * kDay > window_.end ||
        approxStart + s->span.approxSeconds() + 2 * kDay < window_.start)
      return;
    const Instant start = clock_.instant(s->start, s->zone);
    const Instant end = endOf(s->start, s->zone, start, s->span);
    std::shared_ptr<const EventTexts> texts;
    if (overlaps(start, end, window_)) add(p, start, end, s->start.is_date, texts);
  }

  void series(const Piece& master, const std::vector<const Piece*>& overrides) {
    icalcomponent* c = master.component;
    const bool recurs = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY) ||
                        icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY);
    if (!recurs && overrides.empty()) return single(master, nullptr);
    const auto s = seriesOf(master, nullptr);
    if (!s) {
      for (const Piece* o : latestOverrides(overrides, nullptr)) single(*o, nullptr);
      return;
    }
    const bool isDate = s->start.is_date;

    Exclusions excluded;
    for (icalproperty* e = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY); e;
         e = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY)) {
      icaltimetype value = icalproperty_get_exdate(e);
      const Zone zone = master.zones->of(e, value);
      value.zone = nullptr;
      excluded.add(value, zone, isDate, clock_);
    }
    const auto latest = latestOverrides(overrides, &*s);
    for (const Piece* o : latest) {
      icaltimetype rid = icalproperty_get_recurrenceid(o->recurrenceId);
      const Zone zone = o->zones->of(o->recurrenceId, rid);
      rid.zone = nullptr;
      excluded.add(rid, zone, isDate, clock_);
    }
    excluded.seal();

    if (!cancelled(master)) {
      std::vector<std::pair<Instant, Instant>> occurrences;
      expand(master, *s, excluded, occurrences);
      std::shared_ptr<const EventTexts> texts;
      for (auto& [start, end] : occurrences) add(master, start, end, isDate, texts);
    }
    for (const Piece* o : latest) single(*o, &s->span);
  }

  // Every instance of the series that overlaps the window, ascending,
  // without duplicates, at most kMaxOccurrencesPerEvent.
  void expand(const Piece& master, const Series& s, const Exclusions& excluded,
              std::vector<std::pair<Instant, Instant>>& out) {
    icalcomponent* c = master.component;
    auto consider = [&](const icaltimetype& wall, const Zone& zone, std::optional<Instant> explicitEnd) {
      const Instant start = clock_.instant(wall, zone);
      if (excluded.contains(start, wall)) return false;
      const Instant end = explicitEnd ? std::max(*explicitEnd, start) : endOf(wall, zone, start, s.span);
      if (!overlaps(start, end, window_)) return false;
      out.emplace_back(start, end);
      return true;
    };

    consider(s.start, s.zone, std::nullopt);

    // Earliest start whose occurrence could still reach into the window.
    const double lookback = s.span.approxSeconds();
    const std::int64_t lowWall = clock_.wall(window_.start - lookback, s.zone) - kOffsetSlack;
    const std::int64_t highWall = clock_.wall(window_.end, s.zone) + kOffsetSlack;
    for (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); r;
         r = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY)) {
      followRule(icalproperty_get_rrule(r), s, lowWall, highWall,
                 [&](const icaltimetype& wall) { return consider(wall, s.zone, std::nullopt); });
    }

    int rdates = 0;
    for (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY);
         r && rdates < kMaxRuleSteps; r = icalcomponent_get_next_property(c, ICAL_RDATE_PROPERTY), ++rdates) {
      const icaldatetimeperiodtype value = icalproperty_get_rdate(r);
      if (!icaltime_is_null_time(value.time)) {
        icaltimetype t = value.time;
        const Zone zone = master.zones->of(r, t);
        t.zone = nullptr;
        if (sane(t)) consider(t, zone, std::nullopt);
        continue;
      }
      icaltimetype t = value.period.start;
      if (!sane(t)) continue;
      const Zone zone = master.zones->of(r, t);
      t.zone = nullptr;
      std::optional<Instant> end;
      icaltimetype periodEnd = value.period.end;
      if (sane(periodEnd)) {
        const Zone endZone = icaltime_is_utc(periodEnd) ? Zone{Zone::Kind::utc, nullptr} : zone;
        periodEnd.zone = nullptr;
        end = clock_.instant(periodEnd, endZone);
      } else if (!icaldurationtype_is_bad_duration(value.period.duration) && !value.period.duration.is_neg) {
        end = clock_.instant(t, zone) +
              static_cast<double>(std::min<std::int64_t>(icaldurationtype_as_int(value.period.duration),
                                                         kMaxSpanDays * kDay));
      }
      consider(t, zone, end);
    }

    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
    out.erase(std::unique(out.begin(), out.end(), [](auto& a, auto& b) { return a.first == b.first; }),
              out.end());
    if (out.size() > static_cast<std::size_t>(kMaxOccurrencesPerEvent)) out.resize(kMaxOccurrencesPerEvent);
  }

  // Feeds `emit` the wall-clock starts of one RRULE that fall in
  // [lowWall, highWall], as libical computes them, within fixed bounds;
  // `emit` tells whether it kept the instance.
  template <typename Emit>
  void followRule(icalrecurrencetype rule, const Series& s, std::int64_t lowWall, std::int64_t highWall,
                  Emit&& emit) {
    if (rule.freq == ICAL_NO_RECURRENCE) return;
    const bool isDate = s.start.is_date;
    const std::int64_t startWall = wallSeconds(s.start);

    // Until the window's end, or the rule's own UNTIL if earlier; libical
    // then never looks past it, even for a rule that matches nothing.
    std::int64_t untilWall = highWall;
    if (!icaltime_is_null_time(rule.until) && sane(rule.until)) {
      std::int64_t own;
      if (icaltime_is_utc(rule.until) && s.zone.kind != Zone::Kind::utc && !rule.until.is_date)
        own = clock_.wall(static_cast<Instant>(wallSeconds(rule.until)), s.zone);
      else
        own = wallSeconds(rule.until) + (rule.until.is_date && !isDate ? kDay - 1 : 0);
      untilWall = std::min(untilWall, own);
    }
    if (untilWall < startWall) return;

    const bool counted = rule.count > 0;
    const int interval = std::max<int>(rule.interval, 1);
    icaltimetype iterationStart = s.start;
    bool jump = false;
    icaltimetype jumpTo = s.start;
    switch (rule.freq) {
      case ICAL_SECONDLY_RECURRENCE:
      case ICAL_MINUTELY_RECURRENCE:
      case ICAL_HOURLY_RECURRENCE: {
        // libical's own jump ignores the days between, so the rule starts
        // afresh from the last period boundary before the window instead;
        // and each step of it is a period, so their number is bounded.
        const std::int64_t unit = static_cast<std::int64_t>(interval) *
                                  (rule.freq == ICAL_SECONDLY_RECURRENCE   ? 1
                                   : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                                           : 3600);
        std::int64_t from = startWall;
        if (!counted && lowWall > startWall) from = startWall + (lowWall - startWall) / unit * unit;
        untilWall = std::min(untilWall, from + kMaxSubDailyPeriods * unit);
        iterationStart = wallTime(from, isDate);
        break;
      }
      case ICAL_DAILY_RECURRENCE:
      case ICAL_WEEKLY_RECURRENCE: {
        // Jump to a period boundary a week before the window: same weekday
        // and time of day as DTSTART, so libical has nothing to realign.
        const std::int64_t period = interval * kDay * (rule.freq == ICAL_WEEKLY_RECURRENCE ? 7 : 1);
        const std::int64_t target = lowWall - 8 * kDay;
        if (!counted && target > startWall) {
          jumpTo = wallTime(startWall + (target - startWall) / period * period, isDate);
          jump = true;
        }
        break;
      }
      default:
        // Monthly and yearly rules have few periods; libical's jump could
        // search thousands of years for a rule that never matches.
        break;
    }

    rule.until = wallTime(untilWall, isDate);
    icalrecur_iterator* it = icalrecur_iterator_new(rule, iterationStart);
    if (!it) return;
    if (jump && !icalrecur_iterator_set_start(it, jumpTo)) {
      icalrecur_iterator_free(it);
      it = icalrecur_iterator_new(rule, iterationStart);
      if (!it) return;
    }
    int emitted = 0;
    for (int step = 0; step < kMaxRuleSteps; ++step) {
      const icaltimetype t = icalrecur_iterator_next(it);
      if (icaltime_is_null_time(t)) break;
      const std::int64_t w = wallSeconds(t);
      if (w > untilWall) break;
      if (w < lowWall) continue;
      icaltimetype wall = t;
      wall.zone = nullptr;
      if (emit(wall) && ++emitted >= kMaxOccurrencesPerEvent) break;
    }
    icalrecur_iterator_free(it);
  }

  Window window_;
  Clock clock_;
  std::vector<Found> found_;
};

}  // namespace

void prepareLibical() {
  static std::once_flag once;
  std::call_once(once, [] {
    icalerror_set_errors_are_fatal(0);
    // Load the zone table now, under one thread, rather than racing for it.
    icaltimezone_get_utc_timezone();
    icaltimezone_get_builtin_timezones();
  });
}

FileContents readCalendarText(const char* text, const Window& window) {
  prepareLibical();
  return FileReader(window).read(text);
}

}  // namespace calpeek::ical
