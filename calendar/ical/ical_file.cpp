// Reading one file: drop what no listing reads, parse, pick the latest
// revisions, expand into the occurrences that overlap the window.
#include "calendar/ical/ical_file.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "calendar/ical/expand.h"
#include "calendar/ical/fast/fast_file.h"
#include "calendar/ical/parse.h"
#include "calendar/ical/prefilter.h"
#include "calendar/ical/revisions.h"
#include "calendar/ical/text.h"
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

// The far events of VCALENDAR number `calendar` stand in for pieces where
// they lay among its VEVENTs.
class FarPieces {
 public:
  FarPieces(const std::vector<FarEvent>& far, int calendar) : far_(far), calendar_(calendar) { skip(); }
  // Adds those that lay before the next VEVENT (all that are left, at the end).
  void before(bool atTheEnd, Zones* zones, std::vector<Piece>& pieces) {
    while (next_ < far_.size() && (atTheEnd || far_[next_].place == place_)) {
      const FarEvent& e = far_[next_];
      Piece p;
      p.far = true;
      p.zones = zones;
      if (e.uid) p.uid = unescapeText(*e.uid);
      if (p.uid && p.uid->empty()) p.uid.reset();
      p.sequence = e.sequence;
      p.order = pieces.size();
      pieces.push_back(std::move(p));
      ++place_;
      ++next_;
      skip();
    }
    ++place_;
  }

 private:
  void skip() {
    while (next_ < far_.size() && far_[next_].calendar != calendar_) ++next_;
  }
  const std::vector<FarEvent>& far_;
  const int calendar_;
  std::size_t next_ = 0;
  std::size_t place_ = 0;
};

FileContents readKept(Prefiltered& kept, const Window& window, Budget& budget);

}  // namespace

FileContents readCalendarText(const char* text, const Window& window, Engine engine) {
  QueryBudget query;
  Budget budget(std::strlen(text), query);
  return readCalendarText(text, window, budget, engine);
}

FileContents readCalendarText(const char* text, const Window& window, Budget& budget, Engine engine) {
  prepareLibical();
  if (engine != Engine::libical) {
    if (auto contents = fast::readFast(text, window, budget)) return std::move(*contents);
    if (engine == Engine::fast) return {};
  }
  thread_local Prefiltered kept;
  const FarWindow far{window.start, window.end};
  prefilter(text, kept, &far);
  FileContents contents = readKept(kept, window, budget);
  kept.release();
  return contents;
}

FileContents readCalendarText(std::string&& text, const Window& window, Budget& budget, Engine engine) {
  prepareLibical();
  if (engine != Engine::libical) {
    if (auto contents = fast::readFast(text.c_str(), window, budget)) return std::move(*contents);
    if (engine == Engine::fast) return {};
  }
  thread_local Prefiltered kept;
  const FarWindow far{window.start, window.end};
  prefilter(text, kept, &far);
  // All that is read later is in what the prefilter kept.
  std::string().swap(text);
  FileContents contents = readKept(kept, window, budget);
  kept.release();
  return contents;
}

namespace {

FileContents readKept(Prefiltered& kept, const Window& window, Budget& budget) {
  RawTexts& raw = kept.raw;
  TimezoneTexts timezoneTexts(kept.timezones);
  FileContents contents;
  if (kept.unclosed > 0) contents.notes.add(Reason::truncated, "");
  if (kept.tooDeep) contents.notes.add(Reason::nestedTooDeep, "");
  const auto parsed = parse(kept.text);
  // libical has its own copy.
  if (kept.text.capacity() > (1u << 20)) std::string().swap(kept.text);
  if (!parsed || (parsed->calendars.empty() && parsed->bareEvents.empty())) {
    if (!kept.unclosed) contents.notes.add(Reason::notICalendar, "");
    return contents;
  }
  Expander expander(window, contents.notes, budget);
  std::vector<std::unique_ptr<Zones>> zones;
  std::vector<Piece> pieces;
  for (icalcomponent* calendar : parsed->calendars) {
    if (!contents.calendarName) {
      // The name clients have long written wins over RFC 7986's NAME where a
      // file has both, so that no calendar's title changes with NAME's coming.
      contents.calendarName = shownNamedText(calendar, "X-WR-CALNAME", raw);
      if (!contents.calendarName || contents.calendarName->empty())
        if (auto name = shownNamedText(calendar, "NAME", raw)) contents.calendarName = std::move(name);
    }
    if (!contents.calendarColor) {
      contents.calendarColor = namedPropertyText(calendar, "X-APPLE-CALENDAR-COLOR");
      if (!contents.calendarColor) contents.calendarColor = namedPropertyText(calendar, "COLOR");
    }
    zones.push_back(std::make_unique<Zones>(calendar, &timezoneTexts, contents.notes, &budget, &expander.clock()));
    FarPieces far(kept.farEvents, Zones::numberOf(calendar));
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      far.before(false, zones.back().get(), pieces);
      pieces.push_back(pieceOf(c, zones.back().get(), raw, pieces.size()));
    }
    far.before(true, zones.back().get(), pieces);
    noteParseErrors(calendar, contents.notes);
  }
  if (!parsed->bareEvents.empty()) {
    zones.push_back(std::make_unique<Zones>(nullptr, &timezoneTexts, contents.notes, &budget, &expander.clock()));
    for (icalcomponent* c : parsed->bareEvents)
      pieces.push_back(pieceOf(c, zones.back().get(), raw, pieces.size()));
  }
  listEvents(pieces, expander, contents);
  return contents;
}

}  // namespace

}  // namespace calpeek::ical
