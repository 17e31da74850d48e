// The values and parameters of content lines in the forms the fast reader
// takes: the plain ones, which libical reads one way only. Anything else is
// none, and sends the file to libical.
#pragma once

#include <libical/ical.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace calpeek::ical::fast {

struct Parameter {
  std::string_view name;
  std::string_view value;  // without the quotes of a quoted value
  bool quoted = false;
};

// What follows a property's name: its parameters and its value.
struct LineParts {
  static constexpr std::size_t kMaxParameters = 6;
  std::array<Parameter, kMaxParameters> parameters;
  std::size_t count = 0;
  std::string_view value;

  // The parameter of that name (in capitals, as it must be written), if any.
  const Parameter* find(std::string_view name) const;
};

// `rest` as ContentLine gives it, unfolded: ";NAME=VALUE..." then ":" and the
// value. Names are letters, digits and hyphens; values are quoted, or free of
// quotes, colons, semicolons and control characters, and free of backslashes
// and carets either way; a name comes once. False for anything else.
bool splitLine(std::string_view rest, LineParts& parts);

// "YYYYMMDD" (a date) or "YYYYMMDDTHHMMSS", with "Z" for UTC: a real time of
// years 1 to 9999, as libical holds it.
std::optional<icaltimetype> timeValue(std::string_view value);

// "P3W", "P1D", "PT1H30M", "P1DT12H": as libical holds it, fields as written.
std::optional<icaldurationtype> durationValue(std::string_view value);

// Digits only, at most nine.
std::optional<int> integerValue(std::string_view value);

// A rule of RFC 5545's parts (not RSCALE or SKIP), each once, in their plain
// forms; as libical reads it.
std::optional<icalrecurrencetype> ruleValue(std::string_view value);

// A text of letters, digits and `extra` characters only, not empty.
bool plainToken(std::string_view value, std::string_view extra);

}  // namespace calpeek::ical::fast
