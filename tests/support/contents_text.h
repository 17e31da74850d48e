// What a file read gives, as one text: two reads agree when their texts do.
// Header only, for the tests and tools that link the iCalendar store.
#pragma once

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "calendar/ical/ical_file.h"

namespace calpeek::testing {

inline std::string contentsText(const ical::FileContents& c) {
  std::string out;
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    out.append(key).append(value ? "=" + *value : " none").push_back('\n');
  };
  auto instant = [&](double t) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, t).ptr;
    out.append(digits, end).push_back(' ');
  };
  text("name", c.calendarName);
  text("color", c.calendarColor);
  std::vector<std::string> uids = c.uids;
  std::sort(uids.begin(), uids.end());
  for (const auto& uid : uids) out.append("uid ").append(uid).push_back('\n');
  for (const auto& note : c.notes.all())
    out.append("note ").append(std::to_string(static_cast<int>(note.reason))).append(" ").append(note.detail).push_back('\n');
  for (const auto& o : c.occurrences) {
    out.append("at ");
    instant(o.start);
    instant(o.end);
    out.append(o.allDay ? "all-day\n" : "\n");
    if (!o.texts) continue;
    out.append(" item ").append(std::to_string(o.texts->item)).push_back('\n');
    text(" uid", o.texts->uid);
    text(" title", o.texts->title);
    text(" location", o.texts->location);
    text(" notes", o.texts->notes);
    text(" url", o.texts->url);
  }
  return out;
}

}  // namespace calpeek::testing
