// The zones a file defines itself, in its VTIMEZONE blocks.
#pragma once

#include <libical/ical.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calpeek::ical {

// A VTIMEZONE that libical could be made to expand without bound (a rule
// other than yearly, an absurd offset) is not used.
bool saneTimezone(icalcomponent* vtimezone);

// The VTIMEZONE blocks of a file's text. Clients write the same definitions
// into every file, and libical's first conversion with a zone expands its
// whole history, so zones are built once per distinct text and kept for the
// process.
class TimezoneTexts {
 public:
  explicit TimezoneTexts(std::string_view text) : text_(text) {}

  // The zone a block of this file defines under `tzid`; null when none does.
  // Where the file's VCALENDARs define it differently, the definition in
  // `calendar`, a VCALENDAR parsed from this text.
  icaltimezone* find(const std::string& tzid, icalcomponent* calendar);

  struct Entry {
    std::string tzid;
    icaltimezone* zone = nullptr;
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();
  };

 private:
  void scan();

  std::string_view text_;
  bool scanned_ = false;
  std::vector<const Entry*> entries_;
  std::vector<std::unique_ptr<Entry>> own_;  // those past the process's bound
  // Definitions of one VCALENDAR where others define the same TZID otherwise.
  std::vector<std::pair<std::pair<icalcomponent*, std::string>, std::unique_ptr<Entry>>> ofCalendar_;
};

}  // namespace calpeek::ical
