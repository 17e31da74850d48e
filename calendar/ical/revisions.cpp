// Picking the latest revision of each event and of each override.
#include "calendar/ical/revisions.h"

#include <algorithm>
#include <utility>

#include "calendar/ical/civil.h"

namespace calpeek::ical {

const std::vector<const Piece*>& Revisions::overridesOf(const Piece& master) const {
  static const std::vector<const Piece*> kNone;
  if (!master.uid) return kNone;
  auto it = overridesByUid.find(*master.uid);
  return it != overridesByUid.end() ? it->second : kNone;
}

bool Revisions::hasMaster(const std::string& uid) const {
  return masterByUid.count(uid) != 0;
}

// Returns pointers into `pieces`, so `pieces` must outlive the result and must not be resized
// while it is in use.
Revisions latestRevisions(const std::vector<Piece>& pieces) {
  Revisions revisions;
  auto& masterByUid = revisions.masterByUid;
  for (const Piece& p : pieces) {
    if (p.recurrenceId) {
      if (p.uid)
        revisions.overridesByUid[*p.uid].push_back(&p);
      else
        revisions.overridesWithoutUid.push_back(&p);
      continue;
    }
    if (!p.uid) {
      revisions.masters.push_back(&p);
      continue;
    }
    // The index is stored before the push, so it equals the master's place once it is pushed. A
    // later revision replaces the earlier one in place, so its file position stays where the first
    // revision was. Because the comparison is `>=`, a tie goes to the later piece: for UID "a"
    // with SEQUENCE 1 at index 0, a second "a" with SEQUENCE 1 replaces it.
    auto [it, fresh] = masterByUid.try_emplace(*p.uid, revisions.masters.size());
    if (fresh)
      revisions.masters.push_back(&p);
    else if (p.sequence >= revisions.masters[it->second]->sequence)
      revisions.masters[it->second] = &p;
  }
  return revisions;
}

Zone instanceZone(const Piece& p, std::string_view tzid, const icaltimetype& value, const Zone* seriesZone) {
  // Only a floating date-time with no TZID takes the series' zone. Dates, UTC values and values
  // with an explicit TZID are resolved by `p.zones`.
  if (seriesZone && !value.is_date && !icaltime_is_utc(value) && tzid.empty()) return *seriesZone;
  return p.zones->of(tzid, value);
}

std::vector<const Piece*> latestOverrides(const std::vector<const Piece*>& list,
                                          std::optional<bool> seriesIsDate, const Zone* seriesZone,
                                          const WallClock& clock) {
  std::vector<std::pair<std::pair<Instant, std::int64_t>, const Piece*>> keyed;
  for (const Piece* p : list) {
    icaltimetype rid = p->recurrenceId->time;
    if (!sane(rid)) continue;
    const Zone zone = instanceZone(*p, p->recurrenceId->tzid, rid, seriesZone);
    rid.zone = nullptr;
    // If the series start is a date and the RECURRENCE-ID is a date-time, or the other way round,
    // the key is the wall day with instant 0.
    const bool dateKey = seriesIsDate && static_cast<bool>(rid.is_date) != *seriesIsDate;
    std::pair<Instant, std::int64_t> key =
        dateKey ? std::pair<Instant, std::int64_t>{0, wallDay(rid)}
                : std::pair<Instant, std::int64_t>{clock.instant(rid, zone), 0};
    // This is a linear search, so the output keeps the order in which each instance first appears.
    auto same = std::find_if(keyed.begin(), keyed.end(), [&](auto& k) { return k.first == key; });
    if (same == keyed.end())
      keyed.push_back({key, p});
    else if (p->sequence >= same->second->sequence)
      same->second = p;
  }
  std::vector<const Piece*> latest;
  for (auto& k : keyed) latest.push_back(k.second);
  return latest;
}

}  // namespace calpeek::ical
