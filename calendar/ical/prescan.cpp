// The pre-scan: a cheap look at a file's lines that clears it of events near
// the window, or gives up.
#include "calendar/ical/prescan.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "calendar/ical/far_event.h"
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

// What one VEVENT says, as far as the pre-scan reads it.
struct Seen : EventSeen {
  bool uidSeen = false;
};

}  // namespace

// Walks the lines once, tracking which component it is in. Any structure it does not expect, or
// any event not judged far from the window, ends the scan with a default Prescan (skip false),
// which leaves the file to the full parse.
Prescan prescan(std::string_view text, const Window& window) {
  Prescan result;
  // Reads only up to the first NUL, as a C string would, then drops one UTF-8 byte order mark at
  // the very start.
  text = text.substr(0, text.find('\0'));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  enum class Level { outside, calendar, timezone, observance, event, alarm, ignored };
  Level level = Level::outside;
  // Counts nesting inside an ignored component. For example, BEGIN:VTODO gives 1, BEGIN:VALARM 2,
  // END:VALARM 1 and END:VTODO 0, which returns to the calendar level; END names are not matched
  // in there.
  int ignoredDepth = 0;
  bool sawCalendar = false;
  Seen event;
  Lines lines(text);
  std::string_view line;
  // Reused across files on the same thread; LetGo frees it on every return once it has grown past
  // 1 MiB.
  thread_local std::string logical;
  // A long line's copy is not kept for the next file.
  struct LetGo {
    ~LetGo() {
      if (logical.capacity() > (1u << 20)) std::string().swap(logical);
    }
  } letGo;
  while (lines.next(line)) {
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') continue;  // folds of properties nobody looks at here
    const std::size_t nameEnd = propertyNameEnd(line);
    // A line with no property name gives up.
    if (nameEnd == std::string_view::npos) return {};
    const std::string_view name = line.substr(0, nameEnd);
    const bool begin = caseless(name, "BEGIN");
    const bool end = caseless(name, "END");
    if (begin || end) {
      // A BEGIN or END line with parameters, or folded onto the next line, gives up.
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
        // Each event is judged as its END is reached, so a single near event stops the scan.
        if (!farFromWindow(event, window.start, window.end)) return {};
        level = Level::calendar;
      } else if (level == Level::timezone && caseless(component, "VTIMEZONE")) level = Level::calendar;
      else if (level == Level::observance && (caseless(component, "STANDARD") || caseless(component, "DAYLIGHT")))
        level = Level::timezone;
      else if (level == Level::alarm && caseless(component, "VALARM")) level = Level::event;
      else return {};
      continue;
    }
    // Properties outside any VCALENDAR give up; those in timezones, alarms and the calendar itself
    // are passed over.
    if (level == Level::outside) return {};
    if (level != Level::event) continue;

    const bool dtstart = caseless(name, "DTSTART");
    const bool dtend = caseless(name, "DTEND");
    const bool duration = caseless(name, "DURATION");
    if (dtstart || dtend || duration) {
      // A folded DTSTART, DTEND or DURATION gives up rather than be unfolded.
      if (lines.continues()) return {};
      const std::size_t at = valueStart(line);
      if (at == std::string_view::npos) return {};
      const std::string_view value = line.substr(at);
      // Each occurrence is counted and the last value kept, so farFromWindow sees repeats.
      if (dtstart) ++event.starts, event.start = plainTime(value);
      if (dtend) ++event.ends, event.end = plainTime(value);
      if (duration) ++event.durations, event.duration = plainDuration(value);
    } else if (caseless(name, "RRULE") || caseless(name, "RDATE") || caseless(name, "EXRULE") ||
               caseless(name, "RECURRENCE-ID")) {
      event.recurs = true;
    } else if (caseless(name, "UID") && !event.uidSeen) {
      event.uidSeen = true;
      // Parameters on a UID are too rare to be worth reading as the parse does.
      if (line[nameEnd] != ':') return {};
      lines.unfold(line, logical);
      // The unfolded copy starts with the same name, so the value still begins at nameEnd + 1.
      std::string uid = unescapeText(std::string_view(logical).substr(nameEnd + 1));
      // Empty UIDs are dropped, and a UID shared by several events is listed once.
      if (!uid.empty() && std::find(result.uids.begin(), result.uids.end(), uid) == result.uids.end())
        result.uids.push_back(std::move(uid));
    }
  }
  // A cut-off file (still inside a component) or one without any VCALENDAR gives up.
  if (level != Level::outside || !sawCalendar) return {};
  result.skip = true;
  return result;
}

}  // namespace calpeek::ical
