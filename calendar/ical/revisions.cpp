// Picking the latest revision of each event and of each override.
#include "calendar/ical/revisions.h"

#include <algorithm>
#include <utility>

#include "calendar/ical/civil.h"
#include "calendar/ical/parse.h"

namespace calpeek::ical {

Piece pieceOf(icalcomponent* component, Zones* zones, RawTexts* raw, std::size_t order) {
  Piece piece;
  piece.component = component;
  piece.zones = zones;
  piece.raw = raw;
  piece.uid = shownText(component, ICAL_UID_PROPERTY, *raw);
  if (piece.uid && piece.uid->empty()) piece.uid.reset();
  if (icalcomponent_get_first_property(component, ICAL_SEQUENCE_PROPERTY))
    piece.sequence = icalcomponent_get_sequence(component);
  piece.order = order;
  piece.recurrenceId = icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY);
  return piece;
}

const std::vector<const Piece*>& Revisions::overridesOf(const Piece& master) const {
  static const std::vector<const Piece*> kNone;
  if (!master.uid) return kNone;
  auto it = overridesByUid.find(*master.uid);
  return it != overridesByUid.end() ? it->second : kNone;
}

bool Revisions::hasMaster(const std::string& uid) const {
  return masterByUid.count(uid) != 0;
}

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
    auto [it, fresh] = masterByUid.try_emplace(*p.uid, revisions.masters.size());
    if (fresh)
      revisions.masters.push_back(&p);
    else if (p.sequence >= revisions.masters[it->second]->sequence)
      revisions.masters[it->second] = &p;
  }
  return revisions;
}

Zone instanceZone(const Piece& p, icalproperty* property, const icaltimetype& value, const Zone* seriesZone) {
  if (seriesZone && !value.is_date && !icaltime_is_utc(value)) {
    icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    const char* name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
    if (!name || !*name) return *seriesZone;
  }
  return p.zones->of(property, value);
}

std::vector<const Piece*> latestOverrides(const std::vector<const Piece*>& list,
                                          std::optional<bool> seriesIsDate, const Zone* seriesZone,
                                          const WallClock& clock) {
  std::vector<std::pair<std::pair<Instant, std::int64_t>, const Piece*>> keyed;
  for (const Piece* p : list) {
    icaltimetype rid = icalproperty_get_recurrenceid(p->recurrenceId);
    if (!sane(rid)) continue;
    const Zone zone = instanceZone(*p, p->recurrenceId, rid, seriesZone);
    rid.zone = nullptr;
    const bool dateKey = seriesIsDate && static_cast<bool>(rid.is_date) != *seriesIsDate;
    std::pair<Instant, std::int64_t> key =
        dateKey ? std::pair<Instant, std::int64_t>{0, wallDay(rid)}
                : std::pair<Instant, std::int64_t>{clock.instant(rid, zone), 0};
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
