// Reading one file: drop what no listing reads, parse, pick the latest
// revisions, expand into the occurrences that overlap the window.
#include "calendar/ical/ical_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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

// The far events of VCALENDAR number `calendar` take their places among its
// VEVENTs. One whose UID a parsed event holds (`held`, sorted) stands in for
// a piece, so that it counts as a revision; the others' UIDs go to `uids`.
class FarPieces {
 public:
  FarPieces(const std::vector<FarEvent>& far, int calendar, const std::vector<std::string>& held)
      : far_(far), calendar_(calendar), held_(held) {
    skip();
  }
  // Adds those that lay before the next VEVENT (all that are left, at the
  // end), counting each in `order`.
  void before(bool atTheEnd, Zones* zones, std::size_t& order, std::vector<Piece>& pieces,
              std::vector<std::string>& uids) {
    while (next_ < far_.size() && (atTheEnd || far_[next_].place == place_)) {
      const FarEvent& e = far_[next_];
      std::optional<std::string> uid;
      if (e.uid) uid = unescapeText(*e.uid);
      if (uid && !uid->empty()) {
        if (std::binary_search(held_.begin(), held_.end(), *uid)) {
          Piece p;
          p.far = true;
          p.zones = zones;
          p.uid = std::move(uid);
          p.sequence = e.sequence;
          p.order = order;
          pieces.push_back(std::move(p));
        } else {
          uids.push_back(std::move(*uid));
        }
      }
      ++order;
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
  const std::vector<std::string>& held_;
  std::size_t next_ = 0;
  std::size_t place_ = 0;
};

// The UIDs of the parsed events, sorted: those far events stand in for.
std::vector<std::string> heldUids(const ParsedText& parsed, const RawTexts& raw) {
  std::vector<std::string> held;
  auto add = [&](icalcomponent* c) {
    if (auto uid = shownText(c, ICAL_UID_PROPERTY, raw); uid && !uid->empty()) held.push_back(std::move(*uid));
  };
  for (icalcomponent* calendar : parsed.calendars)
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
      add(c);
  for (icalcomponent* c : parsed.bareEvents) add(c);
  std::sort(held.begin(), held.end());
  return held;
}

FileContents readKept(Prefiltered& kept, const Window& window, Budget& budget, Selection* selection);

}  // namespace

FileContents readCalendarText(const char* text, const Window& window, Engine engine) {
  QueryBudget query;
  Budget budget(std::strlen(text), query);
  return readCalendarText(text, window, budget, engine);
}

FileContents readCalendarText(const char* text, const Window& window, Budget& budget, Engine engine,
                              Selection* selection) {
  prepareLibical();
  if (engine != Engine::libical) {
    if (auto contents = fast::readFast(text, window, budget, selection)) return std::move(*contents);
    if (engine == Engine::fast) return {};
  }
  thread_local Prefiltered kept;
  const FarWindow far{window.start, window.end};
  prefilter(text, kept, &far);
  FileContents contents = readKept(kept, window, budget, selection);
  kept.release();
  return contents;
}

FileContents readCalendarText(std::string&& text, const Window& window, Budget& budget, Engine engine,
                              Selection* selection) {
  prepareLibical();
  if (engine != Engine::libical) {
    if (auto contents = fast::readFast(text.c_str(), window, budget, selection)) return std::move(*contents);
    if (engine == Engine::fast) return {};
  }
  thread_local Prefiltered kept;
  const FarWindow far{window.start, window.end};
  prefilter(text, kept, &far);
  // All that is read later is in what the prefilter kept.
  std::string().swap(text);
  FileContents contents = readKept(kept, window, budget, selection);
  kept.release();
  return contents;
}

namespace {

FileContents readKept(Prefiltered& kept, const Window& window, Budget& budget, Selection* selection) {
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
  Expander expander(window, contents.notes, budget, selection);
  std::vector<std::unique_ptr<Zones>> zones;
  std::vector<Piece> pieces;
  std::size_t order = 0;  // of the file's VEVENTs, far ones included
  const std::vector<std::string> held = kept.farEvents.empty() ? std::vector<std::string>() : heldUids(*parsed, raw);
  std::vector<std::string> farUids;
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
    FarPieces far(kept.farEvents, Zones::numberOf(calendar), held);
    for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      far.before(false, zones.back().get(), order, pieces, farUids);
      pieces.push_back(pieceOf(c, zones.back().get(), raw, order++));
    }
    far.before(true, zones.back().get(), order, pieces, farUids);
    noteParseErrors(calendar, contents.notes);
  }
  if (!parsed->bareEvents.empty()) {
    zones.push_back(std::make_unique<Zones>(nullptr, &timezoneTexts, contents.notes, &budget, &expander.clock()));
    for (icalcomponent* c : parsed->bareEvents) pieces.push_back(pieceOf(c, zones.back().get(), raw, order++));
  }
  listEvents(pieces, expander, contents);
  // Each once, and none that a parsed event holds.
  std::sort(farUids.begin(), farUids.end());
  farUids.erase(std::unique(farUids.begin(), farUids.end()), farUids.end());
  contents.uids.insert(contents.uids.end(), std::make_move_iterator(farUids.begin()),
                       std::make_move_iterator(farUids.end()));
  return contents;
}

}  // namespace

}  // namespace calpeek::ical
