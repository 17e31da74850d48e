// The occurrences of a file's events that overlap a window: single events,
// overrides, and series expanded from RRULE and RDATE less EXDATE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "calendar/ical/budget.h"
#include "calendar/ical/ical_file.h"
#include "calendar/ical/notes.h"
#include "calendar/ical/revisions.h"
#include "calendar/ical/selection.h"
#include "calendar/ical/series.h"
#include "calendar/ical/wall_clock.h"

namespace calpeek::ical {

bool overlaps(Instant start, Instant end, const Window& window);

// An event as a person would know it again: its title and UID.
std::string eventName(const Piece& p);

class Expander {
 public:
  // What it leaves out goes to `notes`; its work and what it keeps are paid
  // for from `budget`. With a `selection`, what it cannot admit is left out,
  // and series stop once no later instance could be admitted.
  Expander(const Window& window, Notes& notes, Budget& budget, Selection* selection = nullptr)
      : window_(window), clock_(window), notes_(notes), budget_(budget), selection_(selection) {}

  const WallClock& clock() const { return clock_; }

  // An event without recurrence, or one override: at most one occurrence.
  // An override without an end of its own lasts as its series' `fallbackSpan`;
  // without a start, its RECURRENCE-ID is read as instanceZone reads it.
  void single(const Piece& p, const Span* fallbackSpan, const Zone* seriesZone = nullptr);
  // A master with the overrides of its UID (every revision of them).
  void series(const Piece& master, const std::vector<const Piece*>& overrides);

  // Ascending start; equal starts keep the order of the file.
  std::vector<Occurrence> takeOccurrences();

 private:
  struct Found {
    Occurrence occurrence;
    std::size_t order;
  };
  struct Exclusions;
  // An override with RANGE=THISANDFUTURE: the instances after its own move
  // as it moved, and take its length and texts.
  struct Onward {
    Instant from;  // the instance it replaces
    std::int64_t shift = 0;  // wall-clock seconds
    Span span;
    const Piece* piece = nullptr;
    bool cancelled = false;
  };
  struct Instance {
    Instant start;
    Instant end;
    const Piece* piece;
  };

  void expand(const Piece& master, const Series& s, const Exclusions& excluded, const std::vector<Onward>& onward,
              std::vector<Instance>& out);
  // `paid`: the occurrence was paid for as an instance of its series.
  void add(const Piece& p, Instant start, Instant end, bool allDay, bool paid = false);
  // The texts of a piece, made once and shared by all its occurrences; none
  // when the budget cannot keep them.
  const std::shared_ptr<const EventTexts>& textsOf(const Piece& p);
  // Says once per event that the budget left some of it out.
  void overBudget(const Piece& p);
  // The event as notes name it.
  std::string nameOf(const Piece& p) const;

  Window window_;
  WallClock clock_;
  Notes& notes_;
  Budget& budget_;
  Selection* selection_;
  std::vector<Found> found_;
  std::unordered_map<const Piece*, std::shared_ptr<const EventTexts>> texts_;
  const Piece* lastOverBudget_ = nullptr;
};

// The occurrences of a file's VEVENTs, by `expander`, and every UID they
// carry, into `contents`.
void listEvents(const std::vector<Piece>& pieces, Expander& expander, FileContents& contents);

}  // namespace calpeek::ical
