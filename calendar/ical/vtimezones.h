// The zones a file defines itself, in its VTIMEZONE blocks.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/ical/prefilter.h"

namespace calpeek::ical {

// A VTIMEZONE that libical could be made to expand without bound (a rule
// other than yearly, an absurd offset) is not used.
bool saneTimezone(icalcomponent* vtimezone);

// The VTIMEZONE blocks of a file, as the prefilter set them aside. Clients
// write the same definitions into every file, and libical's first conversion
// with a zone expands its whole history, so zones are built once per
// distinct text and kept for the process.
class TimezoneTexts {
 public:
  explicit TimezoneTexts(const std::vector<TimezoneBlock>& blocks) : blocks_(blocks) {}

  struct Entry;
  // The zone a block of this file defines under `tzid`, null when none does.
  // Where the file's VCALENDARs define it differently, the definition of
  // VCALENDAR number `calendar`, if it has one.
  icaltimezone* find(const std::string& tzid, int calendar);
  const Entry* entry(const std::string& tzid, int calendar);
  // Whether a block of the file names `tzid`, usable or not.
  bool defines(const std::string& tzid);

  struct Entry {
    std::string tzid;
    icaltimezone* zone = nullptr;
    bool kept = false;  // for the process, shared by the files that use it
    // What libical does to use the zone up to the end of `lastYear`: it
    // expands every observance from its start, in steps of the budget.
    std::uint64_t cost(int lastYear) const;
    struct Observance {
      int from = 0;            // year of its DTSTART
      int until = 0;           // last year of its rule; `from` without one
      std::uint64_t fixed = 1;  // its RDATEs, and the search for its rule's first change
      std::uint64_t perYear = 0;
    };
    std::vector<Observance> observances;
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();
  };

 private:
  void build();

  const std::vector<TimezoneBlock>& blocks_;
  bool built_ = false;
  std::vector<const Entry*> entries_;        // one per block
  std::vector<std::unique_ptr<Entry>> own_;  // those past the process's bound
};

}  // namespace calpeek::ical
