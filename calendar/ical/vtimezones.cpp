// Zones defined in a file's VTIMEZONE blocks, built once per distinct text.
#include "calendar/ical/vtimezones.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "calendar/ical/civil.h"

namespace calpeek::ical {

namespace {

// Distinct VTIMEZONE texts kept for the process; past this many, a file's
// own are freed with it.
constexpr std::size_t kMaxKeptTimezoneTexts = 512;

template <std::size_t N>
std::size_t parts(const short (&by)[N]) {
  std::size_t n = 0;
  while (n < N && by[n] != ICAL_RECURRENCE_ARRAY_MAX) ++n;
  return n;
}

}  // namespace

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
      // One change a year, as zones have it: a month, a weekday, a week of
      // days, at one time of day (Notes names it: BYHOUR=2;BYMINUTE=0).
      if (parts(rule.by_hour) > 1 || parts(rule.by_minute) > 1 || parts(rule.by_second) > 1 || parts(rule.by_set_pos) ||
          parts(rule.by_year_day) || parts(rule.by_week_no) || parts(rule.by_month) > 1 ||
          parts(rule.by_day) > 1 || parts(rule.by_month_day) > 7)
        return false;
    }
    ++observances;
  }
  return observances > 0;
}

namespace {

// Kept for the process, or past a bound on their number, in `own` for the
// file alone.
const TimezoneTexts::Entry* entryFor(std::string_view block,
                                     std::vector<std::unique_ptr<TimezoneTexts::Entry>>& own) {
  using Entry = TimezoneTexts::Entry;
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
  if (known->size() >= kMaxKeptTimezoneTexts) {
    own.push_back(std::move(entry));
    return own.back().get();
  }
  auto [it, fresh] = known->try_emplace(std::string(block), std::move(entry));
  return it->second.get();
}

}  // namespace

TimezoneTexts::Entry::~Entry() {
  if (zone) icaltimezone_free(zone, 1);
}

icaltimezone* TimezoneTexts::find(const std::string& tzid, icalcomponent* calendar) {
  if (!scanned_) scan();
  const Entry* first = nullptr;
  bool differ = false;
  for (const Entry* e : entries_) {
    if (!e || e->tzid != tzid) continue;
    if (!first)
      first = e;
    else if (e != first)
      differ = true;
  }
  if (!differ || !calendar) return first ? first->zone : nullptr;
  for (auto& [key, entry] : ofCalendar_)
    if (key.first == calendar && key.second == tzid) return entry ? entry->zone : first->zone;
  // A VCALENDAR without a definition of its own takes the file's first.
  std::unique_ptr<Entry> entry;
  for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); c;
       c = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
    icalproperty* id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY);
    const char* own = id ? icalproperty_get_tzid(id) : nullptr;
    if (!own || tzid != own) continue;
    entry = std::make_unique<Entry>();
    entry->tzid = tzid;
    if (saneTimezone(c)) {
      icalcomponent* copy = icalcomponent_new_clone(c);
      entry->zone = icaltimezone_new();
      if (!copy || !icaltimezone_set_component(entry->zone, copy)) {
        if (copy) icalcomponent_free(copy);
        icaltimezone_free(entry->zone, 1);
        entry->zone = nullptr;
      }
    }
    break;
  }
  icaltimezone* zone = entry ? entry->zone : first->zone;
  ofCalendar_.emplace_back(std::make_pair(calendar, tzid), std::move(entry));
  return zone;
}

void TimezoneTexts::scan() {
  scanned_ = true;
  constexpr std::string_view kBegin = "BEGIN:VTIMEZONE";
  constexpr std::string_view kEnd = "END:VTIMEZONE";
  for (std::size_t at = text_.find(kBegin); at != std::string_view::npos; at = text_.find(kBegin, at + 1)) {
    if (at != 0 && text_[at - 1] != '\n') continue;
    std::size_t stop = text_.find(kEnd, at);
    if (stop == std::string_view::npos) break;
    stop = text_.find('\n', stop);
    stop = stop == std::string_view::npos ? text_.size() : stop + 1;
    entries_.push_back(entryFor(text_.substr(at, stop - at), own_));
  }
}

}  // namespace calpeek::ical
