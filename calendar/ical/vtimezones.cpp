// Zones defined in a file's VTIMEZONE blocks, built once per distinct text.
#include "calendar/ical/vtimezones.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "calendar/ical/civil.h"
#include "calendar/ical/parse.h"
#include "calendar/ical/rule_cost.h"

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

// libical expands a zone's changes at least to this year's, and some years
// beyond what it is asked; asked for later years, it expands them all again.
constexpr int kExtraYears = 5;
constexpr int kExpansions = 2;
constexpr int kLastYearExpanded = 2582;

int thisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  return parts.tm_year + 1900;
}

std::vector<TimezoneTexts::Entry::Observance> observancesOf(icalcomponent* vtimezone) {
  std::vector<TimezoneTexts::Entry::Observance> observances;
  for (icalcomponent* c = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
    icalproperty* start = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY);
    if (!start) continue;
    const icaltimetype dtstart = icalproperty_get_dtstart(start);
    TimezoneTexts::Entry::Observance o;
    o.from = o.until = dtstart.year;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_RDATE_PROPERTY))
      ++o.fixed;
    for (icalproperty* r = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); r;
         r = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY)) {
      const icalrecurrencetype rule = icalproperty_get_rrule(r);
      const RuleCost price = ruleCost(rule, dtstart);
      o.fixed += price.ownSteps + price.searched * price.perPeriod;
      if (price.never) continue;
      o.perYear += price.perPeriod + price.candidatesPerPeriod * price.perCandidate;
      o.until = std::max(o.until, icaltime_is_null_time(rule.until) ? kLastYearExpanded : rule.until.year);
    }
    observances.push_back(o);
  }
  return observances;
}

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
  // Fed a line at a time, as files are: a long line costs no more than it is long.
  auto parsed = parse(block);
  icalcomponent* c = parsed ? parsed->root.release() : nullptr;
  if (c && icalcomponent_isa(c) == ICAL_VTIMEZONE_COMPONENT) {
    if (icalproperty* id = icalcomponent_get_first_property(c, ICAL_TZID_PROPERTY)) {
      if (const char* tzid = icalproperty_get_tzid(id)) entry->tzid = tzid;
    }
  }
  if (c && icalcomponent_isa(c) == ICAL_VTIMEZONE_COMPONENT && saneTimezone(c)) {
    entry->observances = observancesOf(c);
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
  entry->kept = true;
  auto [it, fresh] = known->try_emplace(std::string(block), std::move(entry));
  return it->second.get();
}

}  // namespace

TimezoneTexts::Entry::~Entry() {
  if (zone) icaltimezone_free(zone, 1);
}

std::uint64_t TimezoneTexts::Entry::cost(int lastYear) const {
  static const int kThisYear = thisYear();
  const int expandedTo = std::min(std::max(lastYear, kThisYear) + kExtraYears, kLastYearExpanded);
  std::uint64_t steps = 0;
  for (const Observance& o : observances) {
    steps += o.fixed;
    const int last = std::min(o.until, expandedTo);
    if (last >= o.from) steps += static_cast<std::uint64_t>(last - o.from + 1) * o.perYear;
  }
  return steps * kExpansions;
}

icaltimezone* TimezoneTexts::find(const std::string& tzid, int calendar) {
  const Entry* e = entry(tzid, calendar);
  return e ? e->zone : nullptr;
}

const TimezoneTexts::Entry* TimezoneTexts::entry(const std::string& tzid, int calendar) {
  if (!built_) build();
  const Entry* first = nullptr;
  const Entry* own = nullptr;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry* e = entries_[i];
    if (!e || e->tzid != tzid) continue;
    if (!first) first = e;
    if (!own && blocks_[i].calendar == calendar) own = e;
  }
  // A VCALENDAR without a definition of its own takes the file's first.
  return own ? own : first;
}

bool TimezoneTexts::defines(const std::string& tzid) {
  if (!built_) build();
  for (const Entry* e : entries_)
    if (e && e->tzid == tzid) return true;
  return false;
}

void TimezoneTexts::build() {
  built_ = true;
  entries_.reserve(blocks_.size());
  for (const TimezoneBlock& block : blocks_) entries_.push_back(entryFor(block.text, own_));
}

}  // namespace calpeek::ical
