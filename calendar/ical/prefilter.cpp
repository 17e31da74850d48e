// Dropping the lines no listing reads before libical sees the text.
#include "calendar/ical/prefilter.h"

#include <algorithm>

namespace calpeek::ical {

namespace {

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

}  // namespace

void prefilter(std::string_view text, std::string& out) {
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

}  // namespace calpeek::ical
