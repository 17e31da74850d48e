// Turning a file's events into the occurrences that overlap a window.
#include "calendar/ical/expand.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "calendar/ical/civil.h"
#include "calendar/ical/rule.h"

namespace calpeek::ical {

namespace {

// UTC offsets change by at most a few hours; wall-clock bounds get this slack.
constexpr std::int64_t kOffsetSlack = 3 * 3600;

// Instances a series counts beyond a listing's cap before it stops.
constexpr std::size_t kCountedBeyondCap = 16;

// How much earlier than one instance a later instance of a series can start,
// its wall-clock time being later: the most a zone's offset can grow.
// Offsets of real zones lie within a day of UTC; a file's own VTIMEZONE can
// say up to 99 hours either way.
std::int64_t offsetChangeBound(const Zone& zone) {
  switch (zone.kind) {
    case Zone::Kind::utc: return 0;
    case Zone::Kind::named: return 200 * 3600;
    default: return 2 * kDay;
  }
}

std::optional<std::string> decoded(const std::optional<RawText>& text) {
  if (!text) return std::nullopt;
  return text->decoded();
}

}  // namespace

std::string eventName(const Piece& p) {
  std::string name = "event \"" + decoded(p.title).value_or("") + "\"";
  if (p.uid) name += " (UID " + *p.uid + ")";
  return name;
}

bool overlaps(Instant start, Instant end, const Window& w) {
  return start < w.end && (end > w.start || (end == start && start >= w.start));
}

// Matches occurrences against EXDATE and RECURRENCE-ID values: by instant when
// both are dates or both are date-times, by calendar day when they differ.
struct Expander::Exclusions {
  std::vector<Instant> instants;
  std::vector<std::int64_t> days;

  void add(const icaltimetype& value, const Zone& zone, bool seriesIsDate, const WallClock& clock) {
    if (!sane(value)) return;
    if (static_cast<bool>(value.is_date) == seriesIsDate)
      instants.push_back(clock.instant(value, zone));
    else
      days.push_back(wallDay(value));
  }
  void seal() {
    std::sort(instants.begin(), instants.end());
    std::sort(days.begin(), days.end());
  }
  bool contains(Instant start, const icaltimetype& wall) const {
    return std::binary_search(instants.begin(), instants.end(), start) ||
           (!days.empty() && std::binary_search(days.begin(), days.end(), wallDay(wall)));
  }
};

const std::shared_ptr<const EventTexts>& Expander::textsOf(const Piece& p) {
  auto [it, fresh] = texts_.try_emplace(&p);
  if (!fresh) return it->second;
  auto texts = std::make_shared<EventTexts>();
  texts->item = p.order;
  texts->uid = p.uid;
  texts->title = decoded(p.title);
  texts->location = decoded(p.location);
  texts->notes = decoded(p.notes);
  texts->url = decoded(p.url);
  std::uint64_t bytes = 0;
  for (const auto* text : {&texts->uid, &texts->title, &texts->location, &texts->notes, &texts->url})
    if (*text) bytes += (*text)->size();
  if (budget_.spend(Cost::bytes, bytes)) it->second = std::move(texts);
  return it->second;
}

void Expander::overBudget(const Piece& p) {
  if (lastOverBudget_ == &p) return;
  lastOverBudget_ = &p;
  notes_.add(Reason::overBudget, nameOf(p));
}

std::string Expander::nameOf(const Piece& p) const {
  // Its title once taken for its texts is found there.
  auto it = texts_.find(&p);
  if (it == texts_.end() || !it->second) return eventName(p);
  std::string name = "event \"" + it->second->title.value_or("") + "\"";
  if (p.uid) name += " (UID " + *p.uid + ")";
  return name;
}

void Expander::add(const Piece& p, Instant start, Instant end, bool allDay, bool paid) {
  if (selection_ && !selection_->admits(start, end, allDay)) {
    if (paid) budget_.giveBack(Cost::occurrences, 1);
    return;
  }
  if (!paid && !budget_.spend(Cost::occurrences, 1)) return overBudget(p);
  const auto& texts = textsOf(p);
  if (!texts) {
    budget_.giveBack(Cost::occurrences, 1);
    return overBudget(p);
  }
  found_.push_back({Occurrence{start, end, allDay, texts}, p.order});
  if (selection_) selection_->count(start, end);
}

void Expander::single(const Piece& p, const Span* fallbackSpan, const Zone* seriesZone) {
  if (p.far || p.cancelled) return;
  const auto s = seriesOf(p, fallbackSpan, clock_, seriesZone);
  if (!s) return notes_.add(Reason::noStart, nameOf(p));
  // Far from the window: no conversion needed to know it is out.
  const double approxStart = static_cast<double>(wallSeconds(s->start));
  if (approxStart - 2 * kDay > window_.end ||
      approxStart + s->span.approxSeconds() + 2 * kDay < window_.start)
    return;
  const Instant start = clock_.instant(s->start, s->zone);
  const Instant end = endOf(s->start, s->zone, start, s->span, clock_);
  if (overlaps(start, end, window_)) add(p, start, end, s->start.is_date);
}

void Expander::series(const Piece& master, const std::vector<const Piece*>& overrides) {
  // Left out as far from the window; never with overrides of its own.
  if (master.far) return;
  if (!master.recurs() && overrides.empty()) return single(master, nullptr);
  const auto s = seriesOf(master, nullptr, clock_);
  if (!s) {
    notes_.add(Reason::noStart, nameOf(master));
    for (const Piece* o : latestOverrides(overrides, std::nullopt, nullptr, clock_)) single(*o, nullptr);
    return;
  }
  const bool isDate = s->start.is_date;
  const Zone* seriesZone = s->zoned ? &s->zone : nullptr;

  Exclusions excluded;
  for (const TimeValue& e : master.exdates) {
    icaltimetype value = e.time;
    const Zone zone = instanceZone(master, e.tzid, value, seriesZone);
    value.zone = nullptr;
    excluded.add(value, zone, isDate, clock_);
  }
  const auto latest = latestOverrides(overrides, isDate, seriesZone, clock_);
  for (const Piece* o : latest) {
    icaltimetype rid = o->recurrenceId->time;
    const Zone zone = instanceZone(*o, o->recurrenceId->tzid, rid, seriesZone);
    rid.zone = nullptr;
    excluded.add(rid, zone, isDate, clock_);
  }
  excluded.seal();

  std::vector<Onward> onward;
  for (const Piece* o : latest) {
    if (!o->thisAndFuture) continue;
    icaltimetype rid = o->recurrenceId->time;
    const auto own = seriesOf(*o, &s->span, clock_, seriesZone);
    // Dates move by days and times by wall-clock time; a change between the
    // two moves nothing beyond the instance itself.
    if (!own || !sane(rid) || static_cast<bool>(rid.is_date) != isDate || static_cast<bool>(own->start.is_date) != isDate)
      continue;
    const Zone ridZone = instanceZone(*o, o->recurrenceId->tzid, rid, seriesZone);
    rid.zone = nullptr;
    Onward w;
    w.from = clock_.instant(rid, ridZone);
    if (isDate)
      w.shift = (wallDay(own->start) - wallDay(rid)) * kDay;
    else
      w.shift = clock_.wall(clock_.instant(own->start, own->zone), s->zone) - clock_.wall(w.from, s->zone);
    w.span = own->span;
    w.piece = o;
    w.cancelled = o->cancelled;
    onward.push_back(w);
  }
  std::sort(onward.begin(), onward.end(), [](const Onward& a, const Onward& b) { return a.from < b.from; });

  // A listing that takes no all-day event needs no instance of a series of
  // dates; its overrides may have times, and are read below.
  if (!master.cancelled && !(isDate && selection_ && selection_->active())) {
    std::vector<Instance> instances;
    expand(master, *s, excluded, onward, instances);
    for (const Instance& i : instances) add(*i.piece, i.start, i.end, isDate, true);
  }
  for (const Piece* o : latest) single(*o, &s->span, seriesZone);
}

// Every instance of the series that overlaps the window, ascending,
// without duplicates, at most kMaxOccurrencesPerEvent.
void Expander::expand(const Piece& master, const Series& s, const Exclusions& excluded,
                      const std::vector<Onward>& onward, std::vector<Instance>& out) {
  // Every instance kept is paid for as an occurrence as it is found, so that
  // no walk holds more than the budget allows even for a moment.
  auto keep = [&](const Instance& i) {
    if (!budget_.spend(Cost::occurrences, 1)) {
      overBudget(master);
      return false;
    }
    out.push_back(i);
    return true;
  };
  // Starts after which a listing has enough: the selection's threshold, or
  // once the series itself has given that many, its own. Its own is counted
  // only where every instance lasts as long as the next (no RDATE, no
  // ranged move), so that instances of one start are alike; a few beyond
  // the cap are counted for good measure.
  const bool alike = onward.empty() && master.rdates.empty();
  Instant lastCounted = -std::numeric_limits<Instant>::infinity();
  std::size_t counted = 0;
  Instant ownBound = std::numeric_limits<Instant>::infinity();
  double stopSlack = 0;  // how much earlier any later instance may start
  std::int64_t movedEarlier = 0;
  for (const Onward& w : onward) movedEarlier = std::max(movedEarlier, -w.shift);
  if (selection_ && selection_->active())
    stopSlack = static_cast<double>(offsetChangeBound(s.zone) + movedEarlier);
  auto consider = [&](const icaltimetype& wall, const Zone& zone, std::optional<Instant> explicitEnd) {
    const Instant start = clock_.instant(wall, zone);
    if (selection_ && start - stopSlack > std::min(selection_->threshold(), ownBound)) return Emitted::enough;
    if (excluded.contains(start, wall)) return Emitted::skipped;
    // The last ranged override before this instance, if any, moves it.
    auto after = std::lower_bound(onward.begin(), onward.end(), start,
                                  [](const Onward& w, Instant t) { return w.from < t; });
    if (after != onward.begin()) {
      const Onward& w = *std::prev(after);
      if (w.cancelled) return Emitted::skipped;
      const icaltimetype moved = wallTime(wallSeconds(wall) + w.shift, wall.is_date);
      if (!sane(moved)) return Emitted::skipped;
      const Instant movedStart = clock_.instant(moved, zone);
      const Instant end = endOf(moved, zone, movedStart, w.span, clock_);
      if (!overlaps(movedStart, end, window_)) return Emitted::skipped;
      return keep({movedStart, end, w.piece}) ? Emitted::kept : Emitted::skipped;
    }
    const Instant end = explicitEnd ? std::max(*explicitEnd, start) : endOf(wall, zone, start, s.span, clock_);
    if (!overlaps(start, end, window_)) return Emitted::skipped;
    if (!keep({start, end, &master})) return Emitted::skipped;
    if (alike && selection_ && start > lastCounted && selection_->listable(start, end)) {
      lastCounted = start;
      if (++counted == selection_->cap() + kCountedBeyondCap) ownBound = start;
    }
    return Emitted::kept;
  };

  consider(s.start, s.zone, std::nullopt);

  // Earliest start whose occurrence could still reach into the window, and
  // latest, allowing for the moves of ranged overrides.
  double lookback = s.span.approxSeconds();
  std::int64_t earlier = 0, later = 0;
  for (const Onward& w : onward) {
    lookback = std::max(lookback, w.span.approxSeconds());
    earlier = std::max(earlier, w.shift);
    later = std::max(later, -w.shift);
  }
  const std::int64_t lowWall = clock_.wall(window_.start - lookback, s.zone) - kOffsetSlack - earlier;
  const std::int64_t highWall = clock_.wall(window_.end, s.zone) + kOffsetSlack + later;
  for (const icalrecurrencetype& rule : master.rules) {
    const RuleEnd end = followRule(rule, s, lowWall, highWall, clock_, budget_,
                                   [&](const icaltimetype& wall) { return consider(wall, s.zone, std::nullopt); });
    if (end == RuleEnd::bound) notes_.add(Reason::recurrenceBound, nameOf(master));
    if (end == RuleEnd::budget) overBudget(master);
  }

  const Zone* seriesZone = s.zoned ? &s.zone : nullptr;
  int rdates = 0;
  for (auto r = master.rdates.begin(); r != master.rdates.end() && rdates < kMaxRuleSteps && !budget_.refused();
       ++r, ++rdates) {
    const icaldatetimeperiodtype value = r->value;
    if (!icaltime_is_null_time(value.time)) {
      icaltimetype t = value.time;
      const Zone zone = instanceZone(master, r->tzid, t, seriesZone);
      t.zone = nullptr;
      if (sane(t)) consider(t, zone, std::nullopt);
      continue;
    }
    icaltimetype t = value.period.start;
    if (!sane(t)) continue;
    const Zone zone = instanceZone(master, r->tzid, t, seriesZone);
    t.zone = nullptr;
    std::optional<Instant> end;
    icaltimetype periodEnd = value.period.end;
    if (sane(periodEnd)) {
      const Zone endZone = icaltime_is_utc(periodEnd) ? Zone{Zone::Kind::utc, nullptr} : zone;
      periodEnd.zone = nullptr;
      end = clock_.instant(periodEnd, endZone);
    } else if (!icaldurationtype_is_bad_duration(value.period.duration) && !value.period.duration.is_neg) {
      end = clock_.instant(t, zone) +
            static_cast<double>(std::min<std::int64_t>(icaldurationtype_as_int(value.period.duration),
                                                       kMaxSpanDays * kDay));
    }
    consider(t, zone, end);
  }

  const std::size_t kept = out.size();
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.start < b.start; });
  out.erase(std::unique(out.begin(), out.end(), [](auto& a, auto& b) { return a.start == b.start; }),
            out.end());
  if (out.size() > static_cast<std::size_t>(kMaxOccurrencesPerEvent)) {
    out.resize(kMaxOccurrencesPerEvent);
    notes_.add(Reason::recurrenceBound, nameOf(master));
  }
  budget_.giveBack(Cost::occurrences, kept - out.size());
}

void listEvents(const std::vector<Piece>& pieces, Expander& expander, FileContents& contents) {
  const Revisions revisions = latestRevisions(pieces);
  for (const auto& [uid, master] : revisions.masterByUid) contents.uids.push_back(uid);
  for (const auto& [uid, list] : revisions.overridesByUid)
    if (!revisions.hasMaster(uid)) contents.uids.push_back(uid);
  for (const Piece* p : revisions.overridesWithoutUid) expander.single(*p, nullptr);
  for (const Piece* m : revisions.masters) expander.series(*m, revisions.overridesOf(*m));
  // Overrides without a master in this file still stand as events.
  for (const auto& [uid, list] : revisions.overridesByUid) {
    if (revisions.hasMaster(uid)) continue;
    for (const Piece* p : latestOverrides(list, std::nullopt, nullptr, expander.clock())) expander.single(*p, nullptr);
  }
  contents.occurrences = expander.takeOccurrences();
}

std::vector<Occurrence> Expander::takeOccurrences() {
  std::stable_sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
    return a.occurrence.start < b.occurrence.start ||
           (a.occurrence.start == b.occurrence.start && a.order < b.order);
  });
  std::vector<Occurrence> occurrences;
  occurrences.reserve(found_.size());
  for (auto& f : found_) occurrences.push_back(std::move(f.occurrence));
  found_.clear();
  return occurrences;
}

}  // namespace calpeek::ical
