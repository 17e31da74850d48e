// Reading one file: drop what no listing reads, parse, pick the latest
// revisions, expand into the occurrences that overlap the window.
#include "calendar/ical/ical_file.h"

#include <memory>
#include <string_view>

#include "calendar/ical/expand.h"
#include "calendar/ical/fast/fast_file.h"
#include "calendar/ical/parse.h"
#include "calendar/ical/prefilter.h"
#include "calendar/ical/prescan.h"
#include "calendar/ical/revisions.h"
#include "calendar/ical/vtimezones.h"
#include "calendar/ical/zones.h"

namespace calpeek::ical {

namespace {

// What libical could not read of a calendar's events and said so in
// X-LIC-ERROR properties: the rest of the event is read without it.
void noteParseErrors(icalcomponent* calendar, Notes& notes) {
  for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); c;
       c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
    for (icalproperty* e = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); e;
         e = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY))
      if (const char* message = icalproperty_get_xlicerror(e)) {
        // A property nobody defined is ignored, as RFC 5545 asks: no fault.
        if (std::string_view(message).rfind("Parse error in property name", 0) == 0) continue;
        notes.add(Reason::parseError, message);
      }
}

}  // namespace

FileContents readCalendarText(const char* text, const Window& window, Engine engine) {
  prepareLibical();
  if (engine != Engine::libical) {
    if (auto contents = fast::readFast(text, window)) return std::move(*contents);
    if (engine == Engine::fast) return {};
  }
  thread_local Prefiltered kept;
  prefilter(text, kept);
  // Events far from the window need no parse; the rest keep their places.
  thread_local KeptEvents events;
  const bool dropped = dropFarEvents(kept, window, events);
  auto place = [&](std::size_t parsed) {
    return dropped && parsed < events.places.size() ? events.places[parsed] : parsed;
  };
  const RawTexts& raw = kept.raw;
  TimezoneTexts timezoneTexts(kept.timezones);
  FileContents contents;
  if (kept.unclosed > 0) contents.notes.add(Reason::truncated, "");
  const auto parsed = parse(kept.text);
  if (!parsed || (parsed->calendars.empty() && parsed->bareEvents.empty())) {
    if (!kept.unclosed) contents.notes.add(Reason::notICalendar, "");
    return contents;
  }
  std::vector<std::unique_ptr<Zones>> zones;
  std::vector<Piece> pieces;
  for (icalcomponent* calendar : parsed->calendars) {
    if (!contents.calendarName) contents.calendarName = shownNamedText(calendar, "X-WR-CALNAME", raw);
    if (!contents.calendarColor) {
      contents.calendarColor = namedPropertyText(calendar, "X-APPLE-CALENDAR-COLOR");
      if (!contents.calendarColor) contents.calendarColor = namedPropertyText(calendar, "COLOR");
    }
    zones.push_back(std::make_unique<Zones>(calendar, &timezoneTexts, contents.notes));
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
      pieces.push_back(pieceOf(c, zones.back().get(), raw, place(pieces.size())));
    noteParseErrors(calendar, contents.notes);
  }
  if (!parsed->bareEvents.empty()) {
    zones.push_back(std::make_unique<Zones>(nullptr, &timezoneTexts, contents.notes));
    for (icalcomponent* c : parsed->bareEvents)
      pieces.push_back(pieceOf(c, zones.back().get(), raw, pieces.size()));
  }

  listEvents(pieces, window, followRule, contents);
  if (dropped) contents.uids.insert(contents.uids.end(), events.uids.begin(), events.uids.end());
  return contents;
}

}  // namespace calpeek::ical
