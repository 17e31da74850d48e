// The pre-scan: a cheap look at a file's lines that clears it of events near
// the window, or gives up.
#include "calendar/ical/prescan.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "calendar/ical/civil.h"
#include "calendar/ical/lines.h"
#include "calendar/ical/text.h"

namespace calpeek::ical {

namespace {

// Components whose whole content the parse ignores.
bool ignoredComponent(std::string_view name) {
  for (std::string_view n : {"VTODO", "VJOURNAL", "VFREEBUSY", "VAVAILABILITY"})
    if (caseless(name, n)) return true;
  return false;
}

int digits(std::string_view s, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// "YYYYMMDD" or "YYYYMMDDTHHMMSS" with an optional Z: the wall clock it names.
std::optional<WallTime> plainTime(std::string_view value) {
  if (value.size() == 16 && (value[15] == 'Z' || value[15] == 'z')) value.remove_suffix(1);
  if (value.size() != 8 && !(value.size() == 15 && (value[8] == 'T' || value[8] == 't'))) return std::nullopt;
  icaltimetype t = icaltime_null_time();
  t.year = digits(value, 0, 4);
  t.month = digits(value, 4, 2);
  t.day = digits(value, 6, 2);
  t.is_date = value.size() == 8;
  if (!t.is_date) {
    t.hour = digits(value, 9, 2);
    t.minute = digits(value, 11, 2);
    t.second = digits(value, 13, 2);
    if (t.hour < 0 || t.minute < 0 || t.second < 0) return std::nullopt;
  }
  if (!sane(t)) return std::nullopt;
  return WallTime{wallSeconds(t), static_cast<bool>(t.is_date)};
}

// "P1W", "P2DT3H", "PT45M"... with an optional plus sign, in seconds.
std::optional<std::int64_t> plainDuration(std::string_view value) {
  if (!value.empty() && value[0] == '+') value.remove_prefix(1);
  if (value.empty() || (value[0] != 'P' && value[0] != 'p')) return std::nullopt;
  std::int64_t total = 0;
  std::int64_t number = -1;
  bool time = false;
  bool any = false;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = static_cast<char>(value[i] >= 'a' && value[i] <= 'z' ? value[i] - 32 : value[i]);
    if (c >= '0' && c <= '9') {
      number = (number < 0 ? 0 : number) * 10 + (c - '0');
      if (number > 1'000'000'000) return std::nullopt;
      continue;
    }
    if (c == 'T' && number < 0 && !time) {
      time = true;
      continue;
    }
    if (number < 0) return std::nullopt;
    std::int64_t unit = 0;
    if (!time && c == 'W') unit = 7 * kDay;
    else if (!time && c == 'D') unit = kDay;
    else if (time && c == 'H') unit = 3600;
    else if (time && c == 'M') unit = 60;
    else if (time && c == 'S') unit = 1;
    else return std::nullopt;
    total += number * unit;
    number = -1;
    any = true;
  }
  if (number >= 0 || !any) return std::nullopt;
  return total;
}

// What a line of a VEVENT says of its times. False for a time the pre-scan
// does not read: on a folded line, or without a value.
bool seeTimes(std::string_view name, std::string_view line, bool folded, EventSeen& e) {
  const bool dtstart = caseless(name, "DTSTART");
  const bool dtend = caseless(name, "DTEND");
  const bool duration = caseless(name, "DURATION");
  if (dtstart || dtend || duration) {
    const std::size_t at = valueStart(line);
    if (folded || at == std::string_view::npos) return false;
    const std::string_view value = line.substr(at);
    if (dtstart) ++e.starts, e.start = plainTime(value);
    if (dtend) ++e.ends, e.end = plainTime(value);
    if (duration) ++e.durations, e.duration = plainDuration(value);
  } else if (caseless(name, "RRULE") || caseless(name, "RDATE") || caseless(name, "EXRULE") ||
             caseless(name, "RECURRENCE-ID")) {
    e.recurs = true;
  }
  return true;
}

}  // namespace

bool farFromWindow(const EventSeen& e, const Window& window) {
  if (e.starts != 1 || e.ends + e.durations > 1 || e.recurs || !e.start) return false;
  if ((e.ends && !e.end) || (e.durations && !e.duration)) return false;
  const std::int64_t start = e.start->seconds;
  std::int64_t end = start + (e.start->isDate ? kDay : 0);
  if (e.end) end = std::max(end, e.end->seconds);
  if (e.duration) end = std::max(end, start + *e.duration);
  return static_cast<double>(start) - kPrescanSlackSeconds > window.end ||
         static_cast<double>(end) + kPrescanSlackSeconds < window.start;
}

Prescan prescan(std::string_view text, const Window& window) {
  Prescan result;
  text = text.substr(0, text.find('\0'));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  enum class Level { outside, calendar, timezone, observance, event, alarm, ignored };
  Level level = Level::outside;
  int ignoredDepth = 0;
  bool sawCalendar = false;
  EventSeen event;
  Lines lines(text);
  std::string_view line;
  thread_local std::string logical;
  while (lines.next(line)) {
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') continue;  // folds of properties nobody looks at here
    const std::size_t nameEnd = propertyNameEnd(line);
    if (nameEnd == std::string_view::npos) return {};
    const std::string_view name = line.substr(0, nameEnd);
    const bool begin = caseless(name, "BEGIN");
    const bool end = caseless(name, "END");
    if (begin || end) {
      if (line[nameEnd] != ':' || lines.continues()) return {};
      const std::string_view component = line.substr(nameEnd + 1);
      if (level == Level::ignored) {
        if (begin) ++ignoredDepth;
        else if (--ignoredDepth == 0) level = Level::calendar;
        continue;
      }
      if (begin) {
        if (level == Level::outside && caseless(component, "VCALENDAR")) level = Level::calendar, sawCalendar = true;
        else if (level == Level::calendar && caseless(component, "VEVENT")) level = Level::event, event = {};
        else if (level == Level::calendar && caseless(component, "VTIMEZONE")) level = Level::timezone;
        else if (level == Level::calendar && ignoredComponent(component)) level = Level::ignored, ignoredDepth = 1;
        else if (level == Level::timezone && (caseless(component, "STANDARD") || caseless(component, "DAYLIGHT")))
          level = Level::observance;
        else if (level == Level::event && caseless(component, "VALARM")) level = Level::alarm;
        else return {};
        continue;
      }
      if (level == Level::calendar && caseless(component, "VCALENDAR")) level = Level::outside;
      else if (level == Level::event && caseless(component, "VEVENT")) {
        if (!farFromWindow(event, window)) return {};
        level = Level::calendar;
      } else if (level == Level::timezone && caseless(component, "VTIMEZONE")) level = Level::calendar;
      else if (level == Level::observance && (caseless(component, "STANDARD") || caseless(component, "DAYLIGHT")))
        level = Level::timezone;
      else if (level == Level::alarm && caseless(component, "VALARM")) level = Level::event;
      else return {};
      continue;
    }
    if (level == Level::outside) return {};
    if (level != Level::event) continue;

    if (!seeTimes(name, line, lines.continues(), event)) return {};
    if (caseless(name, "UID") && !event.uidSeen) {
      event.uidSeen = true;
      // Parameters on a UID are too rare to be worth reading as the parse does.
      if (line[nameEnd] != ':') return {};
      lines.unfold(line, logical);
      std::string uid = unescapeText(std::string_view(logical).substr(nameEnd + 1));
      if (!uid.empty() && std::find(result.uids.begin(), result.uids.end(), uid) == result.uids.end())
        result.uids.push_back(std::move(uid));
    }
  }
  if (level != Level::outside || !sawCalendar) return {};
  result.skip = true;
  return result;
}

bool dropFarEvents(Prefiltered& kept, const Window& window, KeptEvents& events) {
  events.places.clear();
  events.uids.clear();
  struct Block {
    std::size_t begin, end;  // the lines from BEGIN:VEVENT to END:VEVENT
    EventSeen seen;
    std::optional<std::string> uid;
    bool unread = false;  // a value the pre-scan does not read: the event stays
  };
  thread_local std::vector<Block> blocks;
  blocks.clear();
  const std::string_view text = kept.text;
  Lines lines(text);
  std::string_view line;
  bool inCalendar = false;
  bool inEvent = false;
  while (lines.next(line)) {
    // The prefilter's lines all end in LF; their components are in capitals.
    const std::size_t at = static_cast<std::size_t>(line.data() - text.data());
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    const std::size_t nameEnd = propertyNameEnd(line);
    if (nameEnd == std::string_view::npos) {
      if (!inEvent) return false;
      blocks.back().unread = true;
      continue;
    }
    const std::string_view name = line.substr(0, nameEnd);
    if (name == "BEGIN" || name == "END") {
      if (lines.continues()) return false;
      const std::string_view component = line.substr(nameEnd + 1);
      if (name == "BEGIN" && !inCalendar && component == "VCALENDAR") inCalendar = true;
      else if (name == "BEGIN" && inCalendar && !inEvent && component == "VEVENT")
        inEvent = true, blocks.push_back({at, 0, {}, std::nullopt});
      else if (name == "END" && inEvent && component == "VEVENT")
        inEvent = false, blocks.back().end = at + line.size() + 1;
      else if (name == "END" && inCalendar && !inEvent && component == "VCALENDAR") inCalendar = false;
      else return false;
      continue;
    }
    if (!inCalendar) return false;
    if (!inEvent) continue;
    Block& block = blocks.back();
    EventSeen& e = block.seen;
    if (!seeTimes(name, line, lines.continues(), e)) {
      block.unread = true;
    } else if (caseless(name, "UID") && !e.uidSeen) {
      e.uidSeen = true;
      const std::size_t valueAt = valueStart(line);
      if (valueAt != std::string_view::npos && !lines.continues()) {
        auto uid = kept.raw.decoded(line.substr(valueAt));
        if (uid && !uid->empty()) block.uid = std::move(uid);
      } else {
        block.unread = true;
      }
    }
  }
  if (inCalendar || inEvent || blocks.empty()) return false;
  std::unordered_map<std::string_view, int> sharing;
  for (const Block& b : blocks)
    if (b.uid) ++sharing[*b.uid];
  std::string left;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    if (b.unread || !farFromWindow(b.seen, window) || (b.uid && sharing[*b.uid] > 1)) {
      events.places.push_back(i);
      continue;
    }
    if (b.uid) events.uids.push_back(*b.uid);
    if (left.empty()) left.reserve(text.size());
    left.append(text, copied, b.begin - copied);
    copied = b.end;
  }
  if (events.places.size() == blocks.size()) return false;
  left.append(text, copied);
  kept.text = std::move(left);
  return true;
}

}  // namespace calpeek::ical
