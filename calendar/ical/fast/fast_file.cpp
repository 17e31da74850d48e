// A file's VCALENDARs, VTIMEZONEs and VEVENTs from its content lines, into
// the same events libical's path reads, then listed the same way.
#include "calendar/ical/fast/fast_file.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ical/expand.h"
#include "calendar/ical/fast/content_lines.h"
#include "calendar/ical/fast/eligibility.h"
#include "calendar/ical/fast/values.h"
#include "calendar/ical/lines.h"
#include "calendar/ical/piece.h"
#include "calendar/ical/prefilter.h"
#include "calendar/ical/far_event.h"
#include "calendar/ical/vtimezones.h"
#include "calendar/ical/zones.h"

namespace calpeek::ical::fast {

namespace {

// What a VCALENDAR says of itself.
struct CalendarSeen {
  std::optional<RawText> name;                 // X-WR-CALNAME
  std::optional<RawText> rfcName;              // NAME
  std::optional<std::string> appleColor;       // X-APPLE-CALENDAR-COLOR
  std::optional<std::string> color;            // COLOR
  std::optional<std::string> floatingZone;     // X-WR-TIMEZONE
};

constexpr std::size_t kKeptPieces = 4096;

// What a file gave, kept by each thread from one file to the next so that
// its buffers are allocated once.
// A single event far from the window, as the prefilter sees it: left out as
// soon as it ends, but for what it counts for as a revision.
struct FarRecord {
  std::optional<std::string> uid;
  int sequence = 0;
  std::size_t order = 0;
  std::size_t calendar = 0;
};

struct FileRead {
  std::vector<Piece> pieces;
  std::vector<std::size_t> calendarOf;  // per piece
  std::vector<FarRecord> far;
  std::size_t events = 0;  // VEVENTs begun
  std::vector<CalendarSeen> calendars;
  std::vector<TimezoneBlock> timezones;
  std::deque<std::string> joined;  // folded lines joined, for the views into them

  void clear() {
    // What a large file needed is not kept for the small ones after it.
    if (pieces.capacity() > kKeptPieces) std::vector<Piece>().swap(pieces);
    if (far.capacity() > kKeptPieces) std::vector<FarRecord>().swap(far);
    pieces.clear();
    calendarOf.clear();
    far.clear();
    events = 0;
    calendars.clear();
    timezones.clear();
    joined.clear();
  }
};

class FileReader {
 public:
  // What it reads goes to `file`.
  FileReader(const char* text, const Window& window, FileRead& file) : file_(file), window_(window), lines_(text) {}

  // False for anything the fast path leaves to libical.
  bool read();

 private:
  bool component(bool begin, const ContentLine& line);
  bool skipComponent();
  bool timezone(const ContentLine& beginLine);
  bool calendarProperty(const ContentLine& line);
  bool eventProperty(const ContentLine& line);

  // The parameters and value of a line, its folds joined where they must be.
  // Null for a form the fast path does not know; valid until the next call.
  const LineParts* parts(const ContentLine& line);
  std::optional<RawText> text(const ContentLine& line);
  std::optional<TimeValue> time(const LineParts& parts, std::string_view value, bool recurrenceId);
  template <typename Each>
  bool times(const ContentLine& line, Each each);

  FileRead& file_;
  LineParts parts_;
  const Window& window_;
  enum class Level { outside, calendar, event };
  ContentLines lines_;
  Level level_ = Level::outside;
  Piece* event_ = nullptr;
  // Which of an event's once-only properties it has had.
  unsigned seen_ = 0;
  // Its times as the prefilter reads them, and whether they or its
  // SEQUENCE are on lines it does not read.
  EventSeen times_;
  bool unread_ = false;
  int sequences_ = 0;
};

constexpr unsigned kUid = 1, kSummary = 2, kLocation = 4, kDescription = 8, kUrl = 16, kStart = 32, kEnd = 64,
                   kRecurrenceId = 128, kDuration = 256, kSequence = 512, kStatus = 1024;

bool FileReader::read() {
  ContentLine line;
  while (lines_.next(line)) {
    const bool begin = caseless(line.name, "BEGIN");
    if (begin || caseless(line.name, "END")) {
      if (line.folded || line.rest[0] != ':' || !component(begin, line)) return false;
      continue;
    }
    if (level_ == Level::outside) return false;
    if (!(level_ == Level::calendar ? calendarProperty(line) : eventProperty(line))) return false;
  }
  return !lines_.failed() && level_ == Level::outside && !file_.calendars.empty();
}

bool FileReader::component(bool begin, const ContentLine& line) {
  const std::string_view name = line.rest.substr(1);
  if (!begin) {
    if (level_ == Level::event && caseless(name, "VEVENT")) {
      if (!unread_ && sequences_ <= 1 && farFromWindow(times_, window_.start, window_.end)) {
        file_.far.push_back({std::move(event_->uid), event_->sequence, event_->order, file_.calendarOf.back()});
        file_.pieces.pop_back();
        file_.calendarOf.pop_back();
      }
      level_ = Level::calendar;
      return true;
    }
    if (level_ == Level::calendar && caseless(name, "VCALENDAR")) {
      level_ = Level::outside;
      return true;
    }
    return false;
  }
  switch (level_) {
    case Level::outside:
      if (!caseless(name, "VCALENDAR")) return false;
      file_.calendars.emplace_back();
      level_ = Level::calendar;
      return true;
    case Level::calendar:
      if (caseless(name, "VEVENT")) {
        event_ = &file_.pieces.emplace_back();
        event_->order = file_.events++;
        file_.calendarOf.push_back(file_.calendars.size() - 1);
        seen_ = 0;
        times_ = {};
        unread_ = false;
        sequences_ = 0;
        level_ = Level::event;
        return true;
      }
      if (caseless(name, "VTIMEZONE")) return timezone(line);
      return ignoredComponent(name) && skipComponent();
    case Level::event:
      return ignoredComponent(name) && skipComponent();
  }
  return false;
}

// Everything up to the END that closes it, as the prefilter drops it.
bool FileReader::skipComponent() {
  int depth = 1;
  ContentLine line;
  while (depth > 0 && lines_.next(line)) {
    if (caseless(line.name, "BEGIN")) ++depth;
    if (caseless(line.name, "END")) --depth;
  }
  return depth == 0;
}

// A VTIMEZONE block, set aside as the prefilter sets it aside.
bool FileReader::timezone(const ContentLine& beginLine) {
  const std::string_view text = lines_.text();
  const std::size_t start = static_cast<std::size_t>(beginLine.name.data() - text.data());
  // Its observances, each ended by its own name: where names do not pair up,
  // the prefilter leaves the file's far events in, and so does libical's path.
  std::string_view open;
  bool closed = false;
  ContentLine line;
  while (!closed && lines_.next(line)) {
    const bool begin = caseless(line.name, "BEGIN");
    if (!begin && !caseless(line.name, "END")) continue;
    if (line.folded || line.rest[0] != ':') return false;
    const std::string_view component = line.rest.substr(1);
    if (begin) {
      if (!open.empty() || (!caseless(component, "STANDARD") && !caseless(component, "DAYLIGHT"))) return false;
      open = caseless(component, "STANDARD") ? "STANDARD" : "DAYLIGHT";
    } else if (!open.empty()) {
      if (!caseless(component, open)) return false;
      open = {};
    } else {
      if (!caseless(component, "VTIMEZONE")) return false;
      closed = true;
    }
  }
  if (!closed) return false;
  thread_local Prefiltered block;
  prefilter(text.substr(start, lines_.position() - start), block);
  if (block.timezones.size() != 1) return false;
  file_.timezones.push_back({static_cast<int>(file_.calendars.size()) - 1, std::move(block.timezones.front().text)});
  return true;
}

const LineParts* FileReader::parts(const ContentLine& line) {
  if (!line.folded) return splitLine(line.rest, parts_) ? &parts_ : nullptr;
  std::string& joined = file_.joined.emplace_back();
  joinFolds(line.rest, joined);
  return splitLine(joined, parts_) ? &parts_ : nullptr;
}

std::optional<RawText> FileReader::text(const ContentLine& line) {
  // A fold after the value's start can stay in the text until it is shown.
  const LineParts* p = splitLine(line.rest, parts_) ? &parts_ : nullptr;
  RawText raw{p ? p->value : std::string_view(), line.folded};
  if (!p && line.folded) {
    p = parts(line);
    raw = {p ? p->value : std::string_view(), false};
  }
  if (!p) return std::nullopt;
  for (std::size_t i = 0; i < p->count; ++i)
    if (!textParameter(p->parameters[i].name)) return std::nullopt;
  return raw;
}

std::optional<TimeValue> FileReader::time(const LineParts& p, std::string_view value, bool recurrenceId) {
  const auto t = timeValue(value);
  if (!t) return std::nullopt;
  TimeValue v{*t, {}};
  for (std::size_t i = 0; i < p.count; ++i) {
    const Parameter& parameter = p.parameters[i];
    if (parameter.name == "TZID") {
      // Only where it counts, a local date-time, and as libical keeps it:
      // it trims white space around the name.
      const std::string_view tzid = parameter.value;
      if (t->is_date || icaltime_is_utc(*t) || tzid.empty() || tzid.find_first_of(",\"") != std::string_view::npos ||
          tzid.front() == ' ' || tzid.front() == '\t' || tzid.back() == ' ' || tzid.back() == '\t')
        return std::nullopt;
      v.tzid = parameter.value;
    } else if (parameter.name == "VALUE") {
      if (parameter.quoted || parameter.value != (t->is_date ? "DATE" : "DATE-TIME")) return std::nullopt;
    } else if (!(recurrenceId && parameter.name == "RANGE" && parameter.value == "THISANDFUTURE" &&
                 !parameter.quoted)) {
      return std::nullopt;
    }
  }
  return v;
}

// Each value of a date or date-time list, with the line's parameters.
template <typename Each>
bool FileReader::times(const ContentLine& line, Each each) {
  const auto p = parts(line);
  if (!p) return false;
  std::string_view values = p->value;
  for (;;) {
    const std::size_t comma = values.find(',');
    const auto v = time(*p, values.substr(0, comma), false);
    if (!v) return false;
    each(*v);
    if (comma == std::string_view::npos) return true;
    values.remove_prefix(comma + 1);
  }
}

bool FileReader::calendarProperty(const ContentLine& line) {
  const std::string_view name = line.name;
  if (ignoredProperty(name) || name == "VERSION") return true;
  CalendarSeen& calendar = file_.calendars.back();
  if (name == "X-WR-CALNAME" || name == "NAME") {
    const auto raw = text(line);
    if (!raw) return false;
    auto& into = name == "NAME" ? calendar.rfcName : calendar.name;
    if (!into) into = raw;
    return true;
  }
  // Values libical gives back unchanged, without parameters.
  const auto p = parts(line);
  if (!p || p->count != 0) return false;
  std::optional<std::string>* into = nullptr;
  std::string_view extra;
  if (name == "X-WR-TIMEZONE") into = &calendar.floatingZone, extra = "/_+-.";
  else if (name == "X-APPLE-CALENDAR-COLOR") into = &calendar.appleColor, extra = "#";
  else if (name == "COLOR") into = &calendar.color, extra = "#";
  if (!into || !plainToken(p->value, extra)) return false;
  if (!*into) *into = std::string(p->value);
  return true;
}

bool FileReader::eventProperty(const ContentLine& line) {
  const std::string_view name = line.name;
  Piece& e = *event_;
  // The first of a property counts; the others must still be well formed.
  auto first = [&](unsigned bit) {
    const bool fresh = !(seen_ & bit);
    seen_ |= bit;
    return fresh;
  };
  struct Shown {
    std::string_view name;
    unsigned bit;
    std::optional<RawText> Piece::*field;
  };
  static constexpr Shown kShown[] = {{"SUMMARY", kSummary, &Piece::title},
                                     {"LOCATION", kLocation, &Piece::location},
                                     {"DESCRIPTION", kDescription, &Piece::notes},
                                     {"URL", kUrl, &Piece::url}};
  for (const Shown& s : kShown) {
    if (name != s.name) continue;
    const auto raw = text(line);
    if (!raw) return false;
    if (first(s.bit)) e.*s.field = raw;
    return true;
  }
  if (name == "UID") {
    const auto raw = text(line);
    if (!raw) return false;
    if (first(kUid)) {
      // An empty one is dropped once far events are told apart, as the
      // prefilter tells them apart.
      e.uid = raw->decoded();
    }
    return true;
  }
  if (name == "DTSTART" || name == "DTEND" || name == "RECURRENCE-ID") {
    const bool recurrenceId = name == "RECURRENCE-ID";
    const auto p = parts(line);
    if (!p) return false;
    const auto v = time(*p, p->value, recurrenceId);
    if (!v) return false;
    if (name == "DTSTART") ++times_.starts, times_.start = WallTime{wallSeconds(v->time), v->time.is_date != 0};
    if (name == "DTEND") ++times_.ends, times_.end = WallTime{wallSeconds(v->time), v->time.is_date != 0};
    unread_ = unread_ || (line.folded && !recurrenceId);
    times_.recurs = times_.recurs || recurrenceId;
    if (recurrenceId) {
      if (first(kRecurrenceId)) e.recurrenceId = v, e.thisAndFuture = p->find("RANGE") != nullptr;
    } else if (first(name == "DTSTART" ? kStart : kEnd)) {
      (name == "DTSTART" ? e.start : e.end) = v;
    }
    return true;
  }
  if (name == "EXDATE") return times(line, [&](const TimeValue& v) { e.exdates.push_back(v); });
  if (name == "RDATE") {
    times_.recurs = true;
    return times(line, [&](const TimeValue& v) {
      DatePeriodValue d;
      d.value.time = v.time;
      d.value.period = icalperiodtype_null_period();
      d.tzid = v.tzid;
      e.rdates.push_back(d);
    });
  }
  if (name != "RRULE" && name != "DURATION" && name != "SEQUENCE" && name != "STATUS")
    return ignoredProperty(name);
  const auto p = parts(line);
  if (!p || p->count != 0) return false;
  if (name == "RRULE") {
    auto rule = ruleValue(p->value);
    if (!rule) return false;
    times_.recurs = true;
    e.rules.push_back(*rule);
    return true;
  }
  if (name == "DURATION") {
    const auto d = durationValue(p->value);
    if (!d) return false;
    ++times_.durations;
    times_.duration = (d->weeks * 7LL + d->days) * kDay + d->hours * 3600LL + d->minutes * 60LL + d->seconds;
    unread_ = unread_ || line.folded;
    if (first(kDuration)) e.duration = d;
    return true;
  }
  if (name == "SEQUENCE") {
    const auto n = integerValue(p->value);
    if (!n) return false;
    ++sequences_;
    unread_ = unread_ || line.folded;
    if (first(kSequence)) e.sequence = *n;
    return true;
  }
  if (name == "STATUS") {
    const std::string_view v = p->value;
    if (v != "CONFIRMED" && v != "TENTATIVE" && v != "CANCELLED") return false;
    if (first(kStatus)) e.cancelled = v == "CANCELLED";
    return true;
  }
  return false;
}

// What the far events left out count for, as the prefilter leaves them out
// for libical: a stand-in where another event holds the same UID, so that
// revisions count as before; their other UIDs, each once, into `uids`. False
// where an override names one, whose event must then be read after all.
// Events' empty UIDs are none from then on.
bool placeFarEvents(FileRead& file, std::vector<std::string>& uids) {
  if (!file.far.empty()) {
    std::vector<std::string_view> overridden, held;
    for (const Piece& p : file.pieces) {
      if (p.recurrenceId && p.uid) overridden.push_back(*p.uid);
      if (p.uid && !p.uid->empty()) held.push_back(*p.uid);
    }
    std::sort(overridden.begin(), overridden.end());
    std::sort(held.begin(), held.end());
    std::vector<Piece> standIns;
    std::vector<std::size_t> standInCalendars;
    for (FarRecord& r : file.far) {
      if (!r.uid) continue;
      if (std::binary_search(overridden.begin(), overridden.end(), *r.uid)) return false;
      if (r.uid->empty()) continue;
      if (!std::binary_search(held.begin(), held.end(), *r.uid)) {
        uids.push_back(std::move(*r.uid));
        continue;
      }
      Piece& p = standIns.emplace_back();
      p.far = true;
      p.uid = std::move(r.uid);
      p.sequence = r.sequence;
      p.order = r.order;
      standInCalendars.push_back(r.calendar);
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (!standIns.empty()) {
      // Into their places among the file's events.
      std::vector<Piece> pieces;
      std::vector<std::size_t> calendarOf;
      pieces.reserve(file.pieces.size() + standIns.size());
      calendarOf.reserve(pieces.capacity());
      std::size_t next = 0;
      for (std::size_t i = 0; i < file.pieces.size(); ++i) {
        for (; next < standIns.size() && standIns[next].order < file.pieces[i].order; ++next) {
          pieces.push_back(std::move(standIns[next]));
          calendarOf.push_back(standInCalendars[next]);
        }
        pieces.push_back(std::move(file.pieces[i]));
        calendarOf.push_back(file.calendarOf[i]);
      }
      for (; next < standIns.size(); ++next) {
        pieces.push_back(std::move(standIns[next]));
        calendarOf.push_back(standInCalendars[next]);
      }
      file.pieces = std::move(pieces);
      file.calendarOf = std::move(calendarOf);
    }
  }
  for (Piece& p : file.pieces)
    if (p.uid && p.uid->empty()) p.uid.reset();
  return true;
}

}  // namespace

std::optional<FileContents> readFast(const char* text, const Window& window, Budget& budget, Selection* selection) {
  thread_local FileRead kept;
  kept.clear();
  if (!FileReader(text, window, kept).read()) return std::nullopt;
  std::vector<std::string> farUids;
  if (!placeFarEvents(kept, farUids)) return std::nullopt;
  FileContents contents;
  Expander expander(window, contents.notes, budget, selection);
  TimezoneTexts timezoneTexts(kept.timezones);
  std::vector<std::unique_ptr<Zones>> zones;
  for (std::size_t i = 0; i < kept.calendars.size(); ++i) {
    const CalendarSeen& c = kept.calendars[i];
    if (!contents.calendarName) {
      // X-WR-CALNAME wins over NAME where a calendar has both, as on
      // libical's path.
      if (c.name) contents.calendarName = c.name->decoded();
      if ((!contents.calendarName || contents.calendarName->empty()) && c.rfcName)
        contents.calendarName = c.rfcName->decoded();
    }
    if (!contents.calendarColor) contents.calendarColor = c.appleColor ? c.appleColor : c.color;
    zones.push_back(std::make_unique<Zones>(static_cast<int>(i), c.floatingZone, &timezoneTexts, contents.notes,
                                            &budget, &expander.clock()));
  }
  for (std::size_t i = 0; i < kept.pieces.size(); ++i) kept.pieces[i].zones = zones[kept.calendarOf[i]].get();
  listEvents(kept.pieces, expander, contents);
  contents.uids.insert(contents.uids.end(), std::make_move_iterator(farUids.begin()),
                       std::make_move_iterator(farUids.end()));
  return contents;
}

}  // namespace calpeek::ical::fast
