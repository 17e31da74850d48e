// Dropping the lines no listing reads before libical sees the text.
#include "calendar/ical/prefilter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "calendar/ical/far_event.h"
#include "calendar/ical/lines.h"
#include "calendar/ical/text.h"

namespace calpeek::ical {

// What a listing never reads: properties of people, bookkeeping, vendor
// extensions, and components other than events. libical spends most of its
// parse on these (attendee parameters above all), so they are dropped from
// the text before it sees it.
bool unreadProperty(std::string_view name) {
  static constexpr std::string_view kDropped[] = {
      "ATTENDEE", "ORGANIZER", "ATTACH",        "CATEGORIES", "COMMENT", "CONTACT", "RESOURCES",
      "RELATED-TO", "REQUEST-STATUS", "DTSTAMP", "CREATED", "LAST-MODIFIED", "TRANSP", "CLASS",
      "PRIORITY", "GEO", "PRODID", "CALSCALE", "METHOD", "IMAGE", "CONFERENCE"};
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x & ~0x20) == y || x == y; });
  };
  if (name.size() > 2 && (name[0] | 0x20) == 'x' && name[1] == '-')
    return !same(name, "X-WR-CALNAME") && !same(name, "X-APPLE-CALENDAR-COLOR") && !same(name, "X-WR-TIMEZONE");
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

namespace {

// Properties whose values go to RawTexts.
bool shown(std::string_view name) {
  static constexpr std::string_view kShown[] = {"SUMMARY", "LOCATION", "DESCRIPTION", "UID", "URL",
                                                "X-WR-CALNAME", "NAME"};
  for (std::string_view s : kShown)
    if (caseless(name, s)) return true;
  return false;
}

// A component name as a parse knows it for sure: letters, digits, dashes.
bool plainName(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string upper(std::string_view value) {
  std::string s(value);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Memory kept across files up to this size, let go of beyond it.
constexpr std::size_t kKeptCapacity = 1 << 20;

// What the prefilter learns of the VEVENT it is in, to tell whether it lies
// far from the window.
struct EventScan {
  bool open = false;
  int depth = 0;            // of its BEGIN among the kept components
  bool inCalendar = false;  // directly in a VCALENDAR: a piece of the file
  int calendar = -1;
  std::size_t place = 0;
  std::size_t textStart = 0;
  std::size_t rawStart = 0;
  EventSeen seen;
  bool plain = true;  // nothing the far test does not read
  bool override = false;
  std::optional<std::size_t> uid;  // its value among the raw texts
  int sequences = 0;
  int sequence = 0;
};

}  // namespace

std::string RawTexts::add(std::string value) {
  values_.push_back(std::move(value));
  return std::to_string(values_.size() - 1);
}

std::optional<std::size_t> RawTexts::index(std::string_view placeholder) const {
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(placeholder.data(), placeholder.data() + placeholder.size(), index);
  if (error != std::errc() || end != placeholder.data() + placeholder.size() || placeholder.empty() ||
      index >= values_.size())
    return std::nullopt;
  return index;
}

std::optional<std::string> RawTexts::decoded(std::string_view placeholder) const {
  const auto i = index(placeholder);
  if (!i) return std::nullopt;
  return unescapeText(values_[*i]);
}

std::optional<std::string_view> RawTexts::value(std::string_view placeholder) const {
  const auto i = index(placeholder);
  if (!i) return std::nullopt;
  return std::string_view(values_[*i]);
}

std::optional<std::string> RawTexts::take(std::string_view placeholder) {
  const auto i = index(placeholder);
  if (!i) return std::nullopt;
  std::string& value = values_[*i];
  if (value.find('\\') != std::string::npos) {
    std::string text = unescapeText(value);
    value = std::string();
    return text;
  }
  return std::exchange(value, std::string());
}

void RawTexts::release() {
  std::size_t bytes = values_.capacity() * sizeof(std::string);
  for (const auto& v : values_) bytes += v.capacity();
  if (bytes > kKeptCapacity) std::vector<std::string>().swap(values_);
}

void Prefiltered::clear() {
  text.clear();
  raw.clear();
  timezones.clear();
  anyComponent = false;
  unclosed = 0;
  tooDeep = false;
  farEvents.clear();
}

void Prefiltered::release() {
  if (text.capacity() > kKeptCapacity) std::string().swap(text);
  raw.release();
  std::vector<TimezoneBlock>().swap(timezones);
  std::vector<FarEvent>().swap(farEvents);
}

void prefilter(std::string_view input, Prefiltered& result, const FarWindow* far) {
  result.clear();
  std::string_view text = input.substr(0, input.find('\0'));
  result.text.reserve(text.size() + 1);
  // Where kept lines go: the text, or the VTIMEZONE block being read.
  std::string* out = &result.text;
  int timezoneDepth = 0;
  int calendars = 0;
  int depth = 0;
  int keptDepth = 0;  // of the components kept
  Lines lines(text);
  int skippedDepth = 0;
  bool skipping = false;
  std::string_view line;
  std::string unfolded;
  // Whether the kept components nest as a parse will read them, so that a
  // left-out event's place among its calendar's events is known.
  std::vector<std::string> open;
  bool irregular = false;
  std::vector<std::size_t> eventsIn;  // per VCALENDAR
  EventScan event;
  std::vector<std::string> overridden;  // UIDs of overrides, escaped
  while (lines.next(line)) {
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!skipping) out->append(line).push_back('\n');
      continue;
    }
    std::size_t nameEnd = propertyNameEnd(line);
    if (nameEnd == std::string_view::npos && lines.continues()) {
      // A fold inside the name: the logical line tells what it is.
      lines.unfold(line, unfolded);
      line = unfolded;
      nameEnd = propertyNameEnd(line);
    }
    const std::string_view name = line.substr(0, nameEnd);
    const std::string_view value = nameEnd < line.size() ? line.substr(nameEnd + 1) : std::string_view();
    const bool begin = caseless(name, "BEGIN");
    const bool end = caseless(name, "END");
    if (begin) result.anyComponent = true;
    if (begin) ++depth;
    if (end && depth > 0) --depth;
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
    if (begin && keptDepth >= kMaxComponentDepth) {
      result.tooDeep = true;
      skippedDepth = 1;
      skipping = true;
      continue;
    }
    skipping = !begin && !end && unreadProperty(name);
    if (skipping) continue;
    if (begin || end) {
      if (begin) ++keptDepth;
      else if (keptDepth > 0) --keptDepth;
      const bool vtimezone = caseless(value, "VTIMEZONE");
      const bool vevent = caseless(value, "VEVENT");
      if (nameEnd >= line.size() || line[nameEnd] != ':' || !plainName(value)) irregular = true;
      if (begin) {
        open.push_back(upper(value));
      } else if (open.empty() || open.back() != upper(value)) {
        irregular = true;
      } else {
        open.pop_back();
      }
      if (timezoneDepth > 0 && (vevent || caseless(value, "VCALENDAR"))) {
        // A block that never ended: what follows is the file's, not the zone's.
        result.timezones.pop_back();
        out = &result.text;
        timezoneDepth = 0;
        irregular = true;
      }
      if (begin && event.open) event.plain = false;  // something inside an event
      if (begin && vevent) {
        if (event.open) irregular = true;
        event = EventScan();
        event.open = true;
        event.depth = keptDepth;
        event.inCalendar = out == &result.text && open.size() == 2 && open[0] == "VCALENDAR";
        event.textStart = result.text.size();
        event.rawStart = result.raw.size();
        if (event.inCalendar && calendars > 0) {
          event.calendar = calendars - 1;
          event.place = eventsIn[static_cast<std::size_t>(event.calendar)]++;
        }
      }
      if (end && vevent && event.open && keptDepth + 1 == event.depth) {
        event.open = false;
        if (event.override && event.uid) overridden.push_back(result.raw[*event.uid]);
        if (far && event.inCalendar && event.calendar >= 0 && event.plain && event.sequences <= 1 &&
            farFromWindow(event.seen, far->start, far->end)) {
          FarEvent left{event.calendar, event.place, std::nullopt, event.sequence};
          if (event.uid) left.uid = std::move(result.raw[*event.uid]);
          result.farEvents.push_back(std::move(left));
          result.text.resize(event.textStart);
          result.raw.resize(event.rawStart);
          continue;
        }
      }
      if (begin && vtimezone && timezoneDepth == 0) {
        result.timezones.push_back({calendars - 1, {}});
        out = &result.timezones.back().text;
      }
      if (out != &result.text) timezoneDepth += begin ? 1 : -1;
      // Component names in capitals, so that they are known however they
      // are spelt.
      for (char c : line) out->push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
      out->push_back('\n');
      if (out != &result.text && timezoneDepth == 0) out = &result.text;
      if (begin && caseless(value, "VCALENDAR")) {
        result.text.append(kCalendarMarker).append(":").append(std::to_string(calendars++)).push_back('\n');
        eventsIn.push_back(0);
      }
      continue;
    }
    const bool ofTheEvent = event.open && keptDepth == event.depth;
    if (nameEnd < line.size() && shown(name)) {
      // The whole logical line, unfolded: a fold may fall anywhere in it.
      if (ofTheEvent && !event.uid && caseless(name, "UID")) event.uid = result.raw.size();
      if (!lines.continues()) {
        const std::size_t at = valueStart(line);
        if (at != std::string_view::npos) {
          out->append(line.substr(0, at));
          out->append(result.raw.add(std::string(line.substr(at)))).push_back('\n');
          continue;
        }
        if (ofTheEvent && event.uid && *event.uid == result.raw.size()) event.uid.reset();
        out->append(line).push_back('\n');
        continue;
      }
      std::string logical;
      lines.unfold(line, logical);
      const std::size_t at = valueStart(logical);
      if (at != std::string::npos) {
        out->append(logical, 0, at);
        logical.erase(0, at);
        out->append(result.raw.add(std::move(logical))).push_back('\n');
        continue;
      }
      if (ofTheEvent && event.uid && *event.uid == result.raw.size()) event.uid.reset();
      out->append(logical).push_back('\n');
      continue;
    }
    if (ofTheEvent) {
      const bool dtstart = caseless(name, "DTSTART");
      const bool dtend = caseless(name, "DTEND");
      const bool duration = caseless(name, "DURATION");
      const bool sequence = caseless(name, "SEQUENCE");
      if (dtstart || dtend || duration || sequence) {
        const std::size_t at = valueStart(line);
        if (lines.continues() || at == std::string_view::npos) {
          event.plain = false;
        } else {
          const std::string_view v = line.substr(at);
          if (dtstart) ++event.seen.starts, event.seen.start = plainTime(v);
          if (dtend) ++event.seen.ends, event.seen.end = plainTime(v);
          if (duration) ++event.seen.durations, event.seen.duration = plainDuration(v);
          if (sequence) {
            ++event.sequences;
            const auto [stop, error] = std::from_chars(v.data(), v.data() + v.size(), event.sequence);
            if (error != std::errc() || stop != v.data() + v.size() || v.empty() || v[0] == '-') event.plain = false;
          }
        }
      } else if (caseless(name, "RRULE") || caseless(name, "RDATE") || caseless(name, "EXRULE")) {
        event.seen.recurs = true;
      } else if (caseless(name, "RECURRENCE-ID")) {
        event.seen.recurs = true;
        event.override = true;
      }
    } else if (event.open && caseless(name, "RECURRENCE-ID")) {
      event.override = true;
    }
    out->append(line);
    out->push_back('\n');
  }
  if (timezoneDepth > 0) result.timezones.pop_back();  // cut off inside a zone
  result.unclosed = depth;
  if (result.farEvents.empty()) return;
  // Where a parse may not read the components as nested here, or an
  // override names a left-out event, nothing is left out.
  bool again = irregular || !open.empty() || event.open;
  if (!again && !overridden.empty()) {
    std::vector<std::string> named;
    for (const auto& o : overridden) named.push_back(unescapeText(o));
    std::sort(named.begin(), named.end());
    for (const auto& e : result.farEvents)
      if (e.uid && std::binary_search(named.begin(), named.end(), unescapeText(*e.uid))) again = true;
  }
  if (again) prefilter(input, result, nullptr);
}

}  // namespace calpeek::ical
