// What a listing can still keep, applied while files are read: the store
// never builds what cannot reach the reply. Each reader thread has one; it
// learns from the files that thread reads.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "calendar/store.h"

namespace calpeek::ical {

class Selection {
 public:
  // Without a hint everything is kept.
  explicit Selection(const std::optional<ListingHint>& hint);

  bool active() const { return hint_.has_value(); }
  std::size_t cap() const { return hint_ ? hint_->cap : 0; }

  // Whether an occurrence may reach the listing.
  bool admits(Instant start, Instant end, bool allDay) const;
  // An occurrence kept in the file's answer: one that will be listed unless
  // `cap` others start before it counts, for the current file.
  void count(Instant start, Instant end);
  // Whether the listing could list an occurrence of these times at all,
  // `cap` others aside.
  bool listable(Instant start, Instant end) const;
  // Starts after this cannot be listed: `cap` counted occurrences of
  // distinct files start at or before it.
  Instant threshold() const;

  // A file begins. `counted`: its occurrences may be counted, as it is not
  // one this thread has read before under another name.
  void beginFile(bool counted);
  // The file was read; its counts stand if it `stands`: if all it holds is
  // in the answer. Until then they count for the file alone, so that a file
  // read again after a failure is not counted twice.
  void endFile(bool stands);

  // The `cap` earliest starts seen, as a heap with the latest on top.
  struct Earliest {
    std::vector<Instant> heap;
    void add(Instant start, std::size_t cap);
    Instant bound(std::size_t cap) const {
      return heap.size() >= cap && cap ? heap.front() : std::numeric_limits<Instant>::infinity();
    }
  };

 private:
  std::optional<ListingHint> hint_;
  Earliest committed_;
  Earliest file_;
  bool counting_ = false;
};

}  // namespace calpeek::ical
