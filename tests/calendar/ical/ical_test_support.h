// Helpers shared by the iCalendar store's tests.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calendar/ical/ical_file.h"
#include "calendar/store.h"
#include "tests/support/contents_text.h"

namespace calpeek::ical::testing {

// "2025-03-30T07:00:00Z" as an instant.
inline Instant at(const std::string& iso) {
  std::tm tm{};
  strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return static_cast<Instant>(timegm(&tm));
}

inline std::string utcText(Instant t, const char* format) {
  const auto seconds = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

inline std::string iso(Instant t) { return utcText(t, "%Y-%m-%dT%H:%M:%SZ"); }

// An instant in iCalendar's UTC form, 20250330T070000Z.
inline std::string icalUtc(Instant t) { return utcText(t, "%Y%m%dT%H%M%SZ"); }

inline std::vector<std::string> startsOf(const FileContents& contents) {
  std::vector<std::string> starts;
  for (const auto& o : contents.occurrences) starts.push_back(iso(o.start));
  return starts;
}

// A file read by libical's path and by calpeek's own reader wherever that
// takes the file: the two must give the same. What libical's gives.
inline FileContents readBoth(const std::string& text, const Window& window) {
  FileContents libical = readCalendarText(text.c_str(), window, Engine::libical);
  EXPECT_EQ(calpeek::testing::contentsText(readCalendarText(text.c_str(), window)),
            calpeek::testing::contentsText(libical))
      << "calpeek's own reader and libical's differ";
  return libical;
}

inline FileContents readWindow(const std::string& text, const std::string& from, const std::string& to) {
  return readBoth(text, {at(from), at(to)});
}

inline std::string calendarText(const std::string& body, const std::string& header = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//calpeek tests//EN\r\n" + header + body +
         "END:VCALENDAR\r\n";
}

inline std::string eventText(const std::string& lines) {
  return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n";
}

// The zone that floating times and dates are read in, for one test.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

inline const char* kBerlinZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\n";

}  // namespace calpeek::ical::testing
