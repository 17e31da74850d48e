/*
 * Keeps, for one reader thread, the cap earliest starts that could be listed, as two max-heaps, so
 * the listing's cut-off can be applied while files are still being read. count adds the current
 * file's occurrences to file_, and only endFile with stands set merges them into committed_;
 * beginFile and endFile both clear file_. threshold is the lower of the two heaps' bounds, and
 * admits drops any start after it. Without a hint, admits keeps everything and nothing is counted.
 */
#include "calendar/ical/selection.h"

#include <algorithm>
#include <cmath>

namespace calpeek::ical {

Selection::Selection(const std::optional<ListingHint>& hint) : hint_(hint) {
  if (hint_) {
    committed_.heap.reserve(hint_->cap);
    file_.heap.reserve(hint_->cap);
  }
}

void Selection::Earliest::add(Instant start, std::size_t cap) {
  if (cap == 0) return;
  if (heap.size() < cap) {
    heap.push_back(start);
    std::push_heap(heap.begin(), heap.end());
  } else if (start < heap.front()) {
    std::pop_heap(heap.begin(), heap.end());
    heap.back() = start;
    std::push_heap(heap.begin(), heap.end());
  }
}

Instant Selection::threshold() const {
  if (!hint_) return std::numeric_limits<Instant>::infinity();
  return std::min(committed_.bound(hint_->cap), file_.bound(hint_->cap));
}

bool Selection::admits(Instant start, Instant end, bool allDay) const {
  if (!hint_) return true;
  if (allDay || !(end > hint_->now)) return false;
  // Ties with the threshold stay: the listing orders them by the store's
  // order, known only once every file is read.
  return !(start > threshold());
}

bool Selection::listable(Instant start, Instant end) const {
  return hint_ && std::isfinite(start) && std::isfinite(end) && start >= hint_->earliest && start < hint_->latest &&
         end >= hint_->earliest && end < hint_->latest && end > hint_->now;
}

void Selection::count(Instant start, Instant end) {
  if (counting_ && listable(start, end)) file_.add(start, hint_->cap);
}

void Selection::beginFile(bool counted) {
  file_.heap.clear();
  counting_ = counted && hint_.has_value();
}

void Selection::endFile(bool stands) {
  if (hint_ && stands)
    for (const Instant start : file_.heap) committed_.add(start, hint_->cap);
  file_.heap.clear();
  counting_ = false;
}

}  // namespace calpeek::ical
