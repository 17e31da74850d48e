// Reading the plain forms of values and parameters, strictly.
#include "calendar/ical/fast/values.h"

#include <string>

#include "calendar/ical/civil.h"

namespace calpeek::ical::fast {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Bytes below space, and DEL; a tab counts as control.
bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// `count` digits from `at`, or -1.
int number(std::string_view s, std::size_t at, std::size_t count) {
  // A slice past the end gives -1: number("2024", 0, 4) is 2024, number("20", 0, 4) is -1.
  if (at + count > s.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!digit(s[i])) return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// Digits from `at` up to a non-digit, at most `most` of them; -1 for none.
long digitsAt(std::string_view s, std::size_t& at, std::size_t most) {
  const std::size_t start = at;
  long value = 0;
  while (at < s.size() && digit(s[at]) && at - start < most) value = value * 10 + (s[at++] - '0');
  // No digits, or a digit still following after `most` of them, gives -1: "1234" with most 3
  // fails.
  if (at == start || (at < s.size() && digit(s[at]))) return -1;
  return value;
}

// Characters libical reads as escapes in parameter values, its own and
// RFC 6868's.
bool escape(char c) { return c == '\\' || c == '^'; }

// One parameter value: quoted, or free of what ends or quotes one.
bool parameterItem(std::string_view rest, std::size_t& i) {
  // A quoted item may not hold control or escape characters, and must close; `i` ends just past
  // the closing quote.
  if (i < rest.size() && rest[i] == '"') {
    ++i;
    while (i < rest.size() && rest[i] != '"') {
      if (control(rest[i]) || escape(rest[i])) return false;
      ++i;
    }
    if (i == rest.size()) return false;
    ++i;
    return true;
  }
  const std::size_t start = i;
  // An unquoted item ends at a quote, separator or comma; an empty one fails.
  while (i < rest.size() && rest[i] != '"' && rest[i] != ';' && rest[i] != ':' && rest[i] != ',' &&
         !control(rest[i]) && !escape(rest[i]))
    ++i;
  return i > start;
}

constexpr std::string_view kWeekdays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

bool weekday(std::string_view s) {
  for (std::string_view d : kWeekdays)
    if (s == d) return true;
  return false;
}

// "MO", "2TU", "-1FR": ordinals of 1 to 53 either way.
bool dayItem(std::string_view item) {
  // The last two characters name the weekday; a leading '+' is not taken, and "-MO" fails because
  // its empty ordinal reads as -1.
  if (item.size() < 2 || !weekday(item.substr(item.size() - 2))) return false;
  std::string_view ordinal = item.substr(0, item.size() - 2);
  if (ordinal.empty()) return true;
  if (ordinal[0] == '-') ordinal.remove_prefix(1);
  std::size_t at = 0;
  const long n = digitsAt(ordinal, at, 2);
  return at == ordinal.size() && n >= 1 && n <= 53;
}

bool numberItem(std::string_view item, bool signedValue, long low, long high) {
  // Only '-' is stripped and only when `signedValue`; up to three digits.
  if (signedValue && !item.empty() && item[0] == '-') item.remove_prefix(1);
  std::size_t at = 0;
  const long n = digitsAt(item, at, 3);
  return at == item.size() && n >= low && n <= high;
}


template <typename Check>
bool list(std::string_view value, Check check) {
  // Empty lists fail, and so do empty items such as "1,,2" or a trailing comma, because each check
  // rejects an empty item.
  if (value.empty()) return false;
  for (;;) {
    const std::size_t comma = value.find(',');
    if (!check(value.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

// A list of numbers from `low` to `high`, negative ones too where `signedValue`.
bool numbers(std::string_view value, bool signedValue, long low, long high) {
  return list(value, [&](std::string_view n) { return numberItem(n, signedValue, low, high); });
}

}  // namespace

// Linear search with an exact, case-sensitive match.
const Parameter* LineParts::find(std::string_view name) const {
  for (std::size_t i = 0; i < count; ++i)
    if (parameters[i].name == name) return &parameters[i];
  return nullptr;
}

bool splitLine(std::string_view rest, LineParts& parts) {
  parts.count = 0;
  std::size_t i = 0;
  while (i < rest.size() && rest[i] == ';') {
    const std::size_t nameStart = ++i;
    while (i < rest.size() && (letter(rest[i]) || digit(rest[i]) || rest[i] == '-')) ++i;
    // A name must be non-empty and followed by '='.
    if (i == nameStart || i == rest.size() || rest[i] != '=') return false;
    Parameter p;
    p.name = rest.substr(nameStart, i - nameStart);
    const std::size_t valueStart = ++i;
    if (!parameterItem(rest, i)) return false;
    // Comma-separated values stay as one raw value.
    while (i < rest.size() && rest[i] == ',')
      if (!parameterItem(rest, ++i)) return false;
    p.value = rest.substr(valueStart, i - valueStart);
    // Unquoted only when the whole value is one quoted item: "a","b" has a quote at index 2, so it
    // stays raw with its quotes.
    p.quoted = p.value.size() >= 2 && p.value.front() == '"' && p.value.find('"', 1) == p.value.size() - 1;
    if (p.quoted) p.value = p.value.substr(1, p.value.size() - 2);
    // More than kMaxParameters parameters, or a repeated name, fails.
    if (parts.count == LineParts::kMaxParameters || parts.find(p.name)) return false;
    parts.parameters[parts.count++] = p;
  }
  if (i == rest.size() || rest[i] != ':') return false;
  // Everything after the first ':' past the parameters, which may be empty.
  parts.value = rest.substr(i + 1);
  return true;
}

std::optional<icaltimetype> timeValue(std::string_view value) {
  // Lengths 8 (date), 15 (floating or zoned time) and 16 ending in 'Z' pass.
  const bool utc = value.size() == 16 && value[15] == 'Z';
  if (value.size() != 8 && !(value.size() == 15 || utc)) return std::nullopt;
  icaltimetype t = icaltime_null_time();
  // A non-digit field reads as -1.
  t.year = number(value, 0, 4);
  t.month = number(value, 4, 2);
  t.day = number(value, 6, 2);
  if (value.size() == 8) {
    t.is_date = 1;
  } else {
    if (value[8] != 'T') return std::nullopt;
    t.hour = number(value, 9, 2);
    t.minute = number(value, 11, 2);
    t.second = number(value, 13, 2);
    // A leap second is a form libical has its own way with.
    if (t.hour < 0 || t.minute < 0 || t.second < 0 || t.second > 59) return std::nullopt;
    // Only a 'Z' time gets a zone here; others keep the null time's zone.
    if (utc) t.zone = icaltimezone_get_utc_timezone();
  }
  if (t.year < 1 || !sane(t)) return std::nullopt;
  return t;
}

std::optional<icaldurationtype> durationValue(std::string_view value) {
  // "P1D" is the shortest form; a signed "-P..." fails here.
  if (value.size() < 3 || value[0] != 'P') return std::nullopt;
  icaldurationtype d = icaldurationtype_null_duration();
  std::size_t at = 1;
  // A failed field leaves `at` unchanged, so absent units are skipped; up to seven digits each.
  auto field = [&](char unit, unsigned int& into) {
    std::size_t probe = at;
    const long n = digitsAt(value, probe, 7);
    if (n < 0 || probe == value.size() || value[probe] != unit) return false;
    into = static_cast<unsigned int>(n);
    at = probe + 1;
    return true;
  };
  // Weeks stand alone: "P2W" passes, "P2W1D" fails.
  if (field('W', d.weeks)) return at == value.size() ? std::optional(d) : std::nullopt;
  const bool days = field('D', d.days);
  if (at == value.size()) return days ? std::optional(d) : std::nullopt;
  // A 'T' must be followed by at least one field.
  if (value[at] != 'T' || ++at == value.size()) return std::nullopt;
  const bool hours = field('H', d.hours);
  const bool minutes = field('M', d.minutes);
  const bool seconds = field('S', d.seconds);
  // Units must come in H, M, S order: "PT30M1H" leaves characters unread and fails.
  if (at != value.size() || !(hours || minutes || seconds)) return std::nullopt;
  return d;
}

std::optional<int> integerValue(std::string_view value) {
  std::size_t at = 0;
  // Nine digits at most keep the value within int; no sign is accepted.
  const long n = digitsAt(value, at, 9);
  if (n < 0 || at != value.size()) return std::nullopt;
  return static_cast<int>(n);
}

std::optional<icalrecurrencetype> ruleValue(std::string_view value) {
  constexpr std::string_view kParts[] = {"FREQ",      "INTERVAL", "COUNT",  "UNTIL",     "BYDAY",
                                         "BYMONTHDAY", "BYMONTH",  "WKST",   "BYSECOND",  "BYMINUTE",
                                         "BYHOUR",    "BYYEARDAY", "BYWEEKNO", "BYSETPOS"};
  constexpr std::string_view kFrequencies[] = {"SECONDLY", "MINUTELY", "HOURLY", "DAILY",
                                               "WEEKLY",   "MONTHLY",  "YEARLY"};
  // One bit per entry of kParts, so a repeated part fails.
  unsigned seen = 0;
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view part = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    // A trailing semicolon fails.
    if (semicolon != std::string_view::npos && rest.empty()) return std::nullopt;
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = part.substr(0, equals);
    const std::string_view v = part.substr(equals + 1);
    std::size_t index = 0;
    while (index < std::size(kParts) && kParts[index] != name) ++index;
    if (index == std::size(kParts) || (seen & (1u << index))) return std::nullopt;
    seen |= 1u << index;
    bool ok = false;
    switch (index) {
      case 0:
        for (std::string_view f : kFrequencies) ok = ok || v == f;
        break;
      case 1: ok = numberItem(v, false, 1, 99); break;
      // std::optional orders nullopt below every value, so a malformed COUNT compares false.
      case 2: ok = integerValue(v) > 0; break;
      case 3: ok = timeValue(v).has_value(); break;
      case 4: ok = list(v, dayItem); break;
      case 5: ok = numbers(v, true, 1, 31); break;
      case 6: ok = numbers(v, false, 1, 12); break;
      case 7: ok = weekday(v); break;
      case 8: ok = numbers(v, false, 0, 59); break;
      case 9: ok = numbers(v, false, 0, 59); break;
      case 10: ok = numbers(v, false, 0, 23); break;
      case 11: ok = numbers(v, true, 1, 366); break;
      case 12: ok = numbers(v, true, 1, 53); break;
      case 13: ok = numbers(v, true, 1, 366); break;
    }
    if (!ok) return std::nullopt;
  }
  // FREQ, bit 0, is required.
  if (!(seen & 1u)) return std::nullopt;
  // libical takes a NUL-terminated string, which a string_view does not guarantee; the buffer is
  // reused per thread.
  thread_local std::string text;
  text.assign(value);
  icalrecurrencetype rule = icalrecurrencetype_from_string(text.c_str());
  // libical's own parse is the final check; a rule it reads without a frequency fails.
  if (rule.freq == ICAL_NO_RECURRENCE) return std::nullopt;
  return rule;
}

bool plainToken(std::string_view value, std::string_view extra) {
  // An empty text fails even though no character is out of place.
  if (value.empty()) return false;
  for (char c : value)
    if (!letter(c) && !digit(c) && extra.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace calpeek::ical::fast
