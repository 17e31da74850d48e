// Dropping the lines no listing reads before libical sees the text.
#include "calendar/ical/prefilter.h"

#include <algorithm>
#include <charconv>
#include <cstring>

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
                                                "X-WR-CALNAME"};
  for (std::string_view s : kShown)
    if (caseless(name, s)) return true;
  return false;
}

}  // namespace

std::string RawTexts::add(std::string value) {
  values_.push_back(std::move(value));
  return std::to_string(values_.size() - 1);
}

std::optional<std::string> RawTexts::decoded(std::string_view placeholder) const {
  const auto raw = value(placeholder);
  if (!raw) return std::nullopt;
  return unescapeText(*raw);
}

std::optional<std::string_view> RawTexts::value(std::string_view placeholder) const {
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(placeholder.data(), placeholder.data() + placeholder.size(), index);
  if (error != std::errc() || end != placeholder.data() + placeholder.size() || placeholder.empty() ||
      index >= values_.size())
    return std::nullopt;
  return std::string_view(values_[index]);
}

void Prefiltered::clear() {
  text.clear();
  raw.clear();
  timezones.clear();
  anyComponent = false;
  unclosed = 0;
}

void prefilter(std::string_view input, Prefiltered& result) {
  result.clear();
  std::string_view text = input.substr(0, input.find('\0'));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  result.text.reserve(text.size() + 1);
  // Where kept lines go: the text, or the VTIMEZONE block being read.
  std::string* out = &result.text;
  int timezoneDepth = 0;
  int calendars = 0;
  int depth = 0;
  Lines lines(text);
  int skippedDepth = 0;
  bool skipping = false;
  std::string_view line;
  std::string unfolded;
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
    skipping = !begin && !end && unreadProperty(name);
    if (skipping) continue;
    if (begin || end) {
      const bool vtimezone = caseless(value, "VTIMEZONE");
      if (timezoneDepth > 0 && (caseless(value, "VEVENT") || caseless(value, "VCALENDAR"))) {
        // A block that never ended: what follows is the file's, not the zone's.
        result.timezones.pop_back();
        out = &result.text;
        timezoneDepth = 0;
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
      if (begin && caseless(value, "VCALENDAR"))
        result.text.append(kCalendarMarker).append(":").append(std::to_string(calendars++)).push_back('\n');
      continue;
    }
    if (nameEnd < line.size() && shown(name)) {
      // The whole logical line, unfolded: a fold may fall anywhere in it.
      std::string logical;
      lines.unfold(line, logical);
      const std::size_t at = valueStart(logical);
      if (at != std::string::npos) {
        out->append(logical, 0, at);
        out->append(result.raw.add(logical.substr(at))).push_back('\n');
        continue;
      }
      out->append(logical).push_back('\n');
      continue;
    }
    out->append(line);
    out->push_back('\n');
  }
  if (timezoneDepth > 0) result.timezones.pop_back();  // cut off inside a zone
  result.unclosed = depth;
}

}  // namespace calpeek::ical
