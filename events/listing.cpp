#include "events/listing.h"

#include <algorithm>
#include <chrono>

#include "events/iso8601.h"
#include "events/record.h"
#include "reply/status.h"

namespace calpeek {

Instant systemNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

namespace {

struct Candidate {
  Instant start;
  std::size_t order;  // position in the store's answer, so ties keep it
  const Event* event;
};

bool earlier(const Candidate& a, const Candidate& b) {
  return a.start < b.start || (a.start == b.start && a.order < b.order);
}

void drop(ListingReport* report, ListingReport::Rule rule, const Event& event, const DateFormatter& formatter) {
  if (!report) return;
  if (++report->counts[static_cast<std::size_t>(rule)] > ListingReport::kNamedPerRule) return;
  const Calendar* calendar = event.calendar();
  const auto start = event.startDate();
  report->named.push_back({rule, event.title().value_or(""), calendar ? calendar->title().value_or("") : "",
                           start ? formatter.stringFromDate(*start) : std::nullopt});
}

}  // namespace

std::size_t ListingReport::total() const {
  std::size_t sum = 0;
  for (const std::size_t n : counts) sum += n;
  return sum;
}

ReplyMap eventsReply(Store& store, const LinkPattern& linkPattern, double hours, const Clock& clock,
                     ListingReport* report) {
  using Rule = ListingReport::Rule;
  if (store.authorizationStatusForEntityType(EntityType::event) != authorization::kFullAccess)
    return ReplyMap{}.set("status", statusName(store)).set("events", ReplyArray{});

  const DateFormatter formatter;
  const Instant now = clock();
  const Instant windowStart = now + -3600.0;
  const Instant windowEnd = now + hours * 3600.0;
  const auto predicate = store.predicateForEventsWithStartDate(windowStart, windowEnd);
  const EventList events = store.eventsMatchingPredicate(*predicate);

  std::vector<Candidate> candidates;
  candidates.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Events lie scattered on the heap: ask for the next ones early.
    if (i + 8 < events.size()) __builtin_prefetch(events[i + 8].get());
    const Event* event = events[i].get();
    if (!event) continue;
    if (event->isAllDay()) {
      drop(report, Rule::allDay, *event, formatter);
      continue;
    }
    const auto end = event->endDate();
    if (end && isWritableInstant(*end) && !(*end > now)) {
      drop(report, Rule::ended, *event, formatter);
      continue;
    }
    const auto start = event->startDate();
    if (!end || !isWritableInstant(*end) || !start || !isWritableInstant(*start)) {
      drop(report, Rule::noTimes, *event, formatter);
      continue;
    }
    candidates.push_back({*start, i, event});
  }

  // Ordering by (start, store order) is total, so sorting only as far as the
  // cap reaches gives exactly what a stable sort of everything would.
  std::size_t sorted = std::min(kEventCap, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + sorted, candidates.end(), earlier);

  ReplyArray records;
  // A report goes on past the cap, to name what the cap left out.
  for (std::size_t i = 0; i < candidates.size() && (records.size() < kEventCap || report); ++i) {
    if (i == sorted) {  // events without a calendar were skipped: sort the rest
      std::sort(candidates.begin() + i, candidates.end(), earlier);
      sorted = candidates.size();
    }
    const Event& event = *candidates[i].event;
    if (!event.calendar()) {
      drop(report, Rule::noCalendar, event, formatter);
      continue;
    }
    if (records.size() == kEventCap) {
      drop(report, Rule::beyondCap, event, formatter);
      continue;
    }
    records.push_back(eventRecord(event, formatter, linkPattern));
  }
  return ReplyMap{}.set("status", "authorized").set("events", std::move(records));
}

}  // namespace calpeek
