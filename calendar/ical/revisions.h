// Which VEVENTs of a file count: the latest revision (SEQUENCE, then place in
// the file) of each event and of each of its overrides (RECURRENCE-ID).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calendar/ical/piece.h"
#include "calendar/ical/wall_clock.h"
#include "calendar/ical/zones.h"

namespace calpeek::ical {

struct Revisions {
  // The latest revision of each event, in the order of the file.
  std::vector<const Piece*> masters;
  // Every override of each UID, all revisions; see latestOverrides.
  std::map<std::string, std::vector<const Piece*>> overridesByUid;
  // Overrides without a UID: nothing to override, so events of their own.
  std::vector<const Piece*> overridesWithoutUid;
  // Place in `masters` of each UID's event.
  std::map<std::string, std::size_t> masterByUid;

  const std::vector<const Piece*>& overridesOf(const Piece& master) const;
  bool hasMaster(const std::string& uid) const;
};

Revisions latestRevisions(const std::vector<Piece>& pieces);

// Where a date-time of a series' EXDATE, RDATE or RECURRENCE-ID is read. One
// without a zone, in a series whose DTSTART names one (`seriesZone`, null
// for any other), is meant in the series' zone: RFC 5545 (3.8.4.4) gives a
// RECURRENCE-ID the form of DTSTART, and exporters that drop the TZID drop it
// from all three alike.
// `tzid` is the value's TZID parameter, empty for none.
Zone instanceZone(const Piece& p, std::string_view tzid, const icaltimetype& value, const Zone* seriesZone);

// Of several overrides of one instance, the latest revision. Instances are
// told apart by their RECURRENCE-ID's instant; by its day where the series'
// start (`seriesIsDate`, none without a series) and the RECURRENCE-ID differ
// in being dates.
std::vector<const Piece*> latestOverrides(const std::vector<const Piece*>& list,
                                          std::optional<bool> seriesIsDate, const Zone* seriesZone,
                                          const WallClock& clock);

}  // namespace calpeek::ical
