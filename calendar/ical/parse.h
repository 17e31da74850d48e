// Handing a text to libical, and reading property values back from it.
#pragma once

#include <libical/ical.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ical/piece.h"
#include "calendar/ical/prefilter.h"

namespace calpeek::ical {

// Sets libical up for quiet, non-aborting use from several threads. Call once
// before the first parse; later calls do nothing.
void prepareLibical();

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};

// What a text holds, as libical parsed it.
struct ParsedText {
  std::unique_ptr<icalcomponent, ComponentFree> root;  // owns the rest
  std::vector<icalcomponent*> calendars;               // VCALENDARs
  std::vector<icalcomponent*> bareEvents;              // VEVENTs outside any
};

// Nothing when libical makes nothing of the text.
std::optional<ParsedText> parse(std::string_view text);

// A property's value as libical reads it; none without the property or a
// value.
std::optional<std::string> valueText(icalproperty* property);
std::optional<std::string> propertyText(icalcomponent* c, icalproperty_kind kind);
// The first property of that name, in any letter case; for X- names.
std::optional<std::string> namedPropertyText(icalcomponent* c, std::string_view name);

// The same for the texts a listing shows, whose values the prefilter kept in
// `raw`: exactly as the file writes them, decoded.
std::optional<std::string> shownText(icalcomponent* c, icalproperty_kind kind, const RawTexts& raw);
std::optional<std::string> shownNamedText(icalcomponent* c, std::string_view name, const RawTexts& raw);

// What calpeek reads of a parsed VEVENT, the `order`-th of its file, in a
// VCALENDAR with `zones`; its texts are in `raw`.
Piece pieceOf(icalcomponent* component, Zones* zones, const RawTexts& raw, std::size_t order);

}  // namespace calpeek::ical
