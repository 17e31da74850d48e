// Asking calpeek-eds, and reading its calendars' texts as files are read.
#include "calendar/eds/eds_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "calendar/eds/helper_process.h"
#include "calendar/eds/wire.h"
#include "calendar/ical/ical_file.h"
#include "calendar/ical/ical_store.h"
#include "calendar/ical/text.h"
#include "calendar/utf8.h"
#include "calendar/window.h"

namespace calpeek {

namespace {

// Built by predicateForEventsWithStartDate. The window and cut are set only when queryWindow gives
// a window; otherwise empty stays true and eventsMatchingPredicate returns no events without
// starting the helper.
struct EdsPredicate final : Predicate {
  ical::Window window{0, 0};
  bool empty = true;
  bool cut = false;
};

// The service is asked for a wider window than calpeek reads: its idea of a
// floating time or of a zone it does not know may be a day off ours, and
// calpeek's own reading decides what is in the window.
constexpr double kQueryMargin = 2 * 86400;

// The same words the helper writes when it finds no bus, so the report reads alike whichever side
// found none.
constexpr const char* kNoBus = "no session bus: neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus";

// One per calendar read, filled from its source record and shared by all of that calendar's
// events.
class EdsCalendar final : public Calendar {
 public:
  std::string titleText;
  std::optional<std::vector<double>> components;
  std::optional<std::string> title() const override { return titleText; }
  std::optional<std::vector<double>> colorComponents() const override { return components; }
};

// One per calendar read in a query; every SourceRef of that query points to the same sharedUids
// set.
struct SourceRef {
  std::string uid;
  std::shared_ptr<const std::set<std::string>> sharedUids;  // UIDs that several calendars hold
};

class EdsEvent final : public Event {
 public:
  EdsEvent(ical::Occurrence occurrence, std::shared_ptr<const EdsCalendar> calendar,
           std::shared_ptr<const SourceRef> source)
      : occurrence_(std::move(occurrence)), calendar_(std::move(calendar)), source_(std::move(source)) {}

  bool isAllDay() const override { return occurrence_.allDay; }
  std::optional<Instant> startDate() const override { return occurrence_.start; }
  std::optional<Instant> endDate() const override { return occurrence_.end; }
  // The UID where no other calendar holds it; else the UID and the
  // calendar's, and without a UID the calendar's and the event's place.
  std::optional<std::string> calendarItemIdentifier() const override {
    // Without texts there is no identifier. Example: UID "a" held by two calendars, in the
    // calendar with uid "s", gives "a#s"; no UID and item 0 gives "s#1".
    if (!occurrence_.texts) return std::nullopt;
    const auto& uid = occurrence_.texts->uid;
    if (uid && !source_->sharedUids->count(*uid)) return validUtf8(*uid);
    return validUtf8(uid ? *uid + "#" + source_->uid
                         : source_->uid + "#" + std::to_string(occurrence_.texts->item + 1));
  }
  std::optional<std::string> title() const override { return text(&ical::EventTexts::title); }
  std::optional<std::string> location() const override { return text(&ical::EventTexts::location); }
  std::optional<std::string> notes() const override { return text(&ical::EventTexts::notes); }
  std::optional<std::string> URL() const override { return text(&ical::EventTexts::url); }
  const Calendar* calendar() const override { return calendar_.get(); }

 private:
  // Takes a pointer to one EventTexts field, so the four text getters share one path through
  // ical::occurrenceText.
  std::optional<std::string> text(std::optional<std::string> ical::EventTexts::*member) const {
    return ical::occurrenceText(occurrence_, member);
  }

  ical::Occurrence occurrence_;
  std::shared_ptr<const EdsCalendar> calendar_;
  std::shared_ptr<const SourceRef> source_;
};

// Everything one run of the helper said.
struct Answer {
  eds::HelperEnd end = eds::HelperEnd::cannotStart;
  bool finished = false;  // its end record came
  std::optional<std::string> status;
  std::string why;
  std::vector<eds::Fields> sources;
  std::map<std::string, eds::Fields> calendars;  // by uid
};

// Runs the helper with the given arguments and feeds its output to a RecordReader, keeping records
// by kind. Records of an unknown kind, or with too few fields for their kind, are skipped. A later
// status replaces an earlier one.
Answer ask(const std::string& helper, const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
  Answer answer;
  eds::RecordReader reader;
  std::vector<std::string> argv{helper};
  argv.insert(argv.end(), args.begin(), args.end());
  // The callback answers false once the end record came or the reader is broken, true otherwise.
  answer.end = eds::runHelper(argv, deadline, [&](std::string_view bytes) {
    reader.feed(bytes);
    while (auto record = reader.next()) {
      const auto& kind = (*record)[0];
      if (kind == eds::kStatus && record->size() >= 3) {
        answer.status = (*record)[1];
        answer.why = (*record)[2];
      } else if (kind == eds::kSource && record->size() >= 7) {
        answer.sources.push_back(std::move(*record));
      } else if (kind == eds::kCalendar && record->size() >= 5) {
        // The uid is copied before the record is moved away; emplace keeps the first record for a
        // uid and drops later ones.
        const std::string uid = (*record)[1];
        answer.calendars.emplace(uid, std::move(*record));
      } else if (kind == eds::kEnd) {
        answer.finished = true;
        return false;
      }
    }
    return !reader.broken();
  });
  return answer;
}

std::string milliseconds(std::chrono::milliseconds ms) { return std::to_string(ms.count()); }

// Whole seconds print without a point: 5000 ms gives "5", 1500 ms gives "1.5".
std::string seconds(std::chrono::milliseconds ms) {
  const auto s = ms.count() / 1000.0;
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

// Why the helper gave no status, for people.
std::string silence(const Answer& answer, const std::string& helper, std::chrono::milliseconds deadline) {
  // Only used when no status record came; an exit without one falls through to "stopped without an
  // answer".
  switch (answer.end) {
    case eds::HelperEnd::cannotStart: return helper + " could not be started";
    case eds::HelperEnd::killed: return helper + " did not answer within " + seconds(deadline) + " s";
    case eds::HelperEnd::exited: break;
  }
  return helper + " stopped without an answer";
}

}  // namespace

// The same test the helper makes before it starts, without setting the variable. XDG_RUNTIME_DIR
// counts only as an absolute path whose "bus" entry is a socket.
bool sessionBusFromEnvironment() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return false;
  struct stat st {};
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

EdsStore::EdsStore(std::string helper, Deadlines deadlines) : helper_(std::move(helper)), deadlines_(deadlines) {}

// Each completion thread is joined, so every completion has run before the store is gone.
EdsStore::~EdsStore() {
  for (auto& t : completions_) t.join();
}

std::int64_t EdsStore::authorizationStatusForEntityType(EntityType) const {
  std::string status = "notDetermined";
  std::string why = kNoBus;
  // The helper is asked only when a bus is found; with the default deadlines it gets 4000 + 1000 =
  // 5000 ms before it is killed.
  if (sessionBusFromEnvironment()) {
    const auto deadline = deadlines_.connect + deadlines_.slack;
    const Answer answer = ask(helper_, {"status", milliseconds(deadlines_.connect)}, deadline);
    if (answer.status) status = *answer.status;
    why = answer.status ? answer.why : silence(answer, helper_, deadline);
  }
  if (report_) {
    report_->status = status;
    report_->why = why;
  }
  // Only the status name "authorized" maps to full access; any other name, or none, maps to not
  // determined.
  return status == "authorized" ? authorization::kFullAccess : authorization::kNotDetermined;
}

void EdsStore::requestFullAccessToEvents(AccessCompletion completion) {
  requestAccessToEntityType(EntityType::event, std::move(completion));
}

void EdsStore::requestAccessToEntityType(EntityType, AccessCompletion completion) {
  if (!completion) return;
  try {
    // The completion runs on a thread the destructor joins; if the thread cannot be made, it runs
    // on the caller's thread instead.
    completions_.emplace_back([completion] { completion(false, std::nullopt); });
  } catch (const std::system_error&) {
    completion(false, std::nullopt);
  }
}

bool EdsStore::isOperatingSystemAtLeast(int major, int minor, int patch) const {
  // Answers as a system of version 14.0.0 would: (13, 5, 0) gives true, (14, 0, 1) gives false.
  return std::make_tuple(14, 0, 0) >= std::make_tuple(major, minor, patch);
}

std::unique_ptr<Predicate> EdsStore::predicateForEventsWithStartDate(Instant startDate, Instant endDate) {
  auto predicate = std::make_unique<EdsPredicate>();
  if (const auto window = queryWindow(startDate, endDate)) {
    predicate->empty = false;
    predicate->window = {window->start, window->end};
    predicate->cut = window->cut;
  }
  return predicate;
}

EventList EdsStore::eventsMatchingPredicate(const Predicate& predicate) {
  // Assumes the predicate came from this store's predicateForEventsWithStartDate.
  const auto& query = static_cast<const EdsPredicate&>(predicate);
  DesktopReport report;
  report.windowCut = query.cut;
  EventList events;
  // Every return goes through done, so the report is written even when no events come back.
  auto done = [&] {
    if (report_) *report_ = std::move(report);
    return std::move(events);
  };
  if (query.empty) return done();
  if (!sessionBusFromEnvironment()) {
    report.status = "notDetermined";
    report.why = kNoBus;
    return done();
  }

  // With the default deadlines: 4000 + 4000 + 1000 = 9000 ms.
  const auto deadline = deadlines_.connect + deadlines_.source + deadlines_.slack;
  // Floor and ceil keep the asked span around the window: a window of [1000.5, 2000.5] asks for
  // [-171800, 174801].
  const auto start = static_cast<long long>(std::floor(query.window.start - kQueryMargin));
  const auto end = static_cast<long long>(std::ceil(query.window.end + kQueryMargin));
  const Answer answer = ask(helper_,
                            {"events", milliseconds(deadlines_.connect), milliseconds(deadlines_.source),
                             std::to_string(start), std::to_string(end)},
                            deadline);
  report.asked = true;
  report.status = answer.status.value_or("notDetermined");
  report.why = answer.status ? answer.why : silence(answer, helper_, deadline);
  // Without authorization the report has a status and a reason but no sources.
  if (report.status != "authorized") return done();

  struct Read {
    std::shared_ptr<EdsCalendar> calendar;
    std::string uid;
    ical::FileContents contents;
  };
  std::vector<Read> reads;
  std::map<std::string, int> uidCalendars;  // how many calendars hold each UID
  // Source fields: [1] uid, [2] title, [3] colour, [4] enabled, [5] selected, [6] backend; ask
  // kept only records with all seven.
  for (const auto& s : answer.sources) {
    DesktopReport::Source source;
    source.uid = s[1];
    source.title = validUtf8(s[2]);
    source.color = ical::hexColorComponents(s[3]);
    source.backend = validUtf8(s[6]);
    const bool enabled = s[4] == "1";
    const bool selected = s[5] == "1";
    if (!enabled) {
      source.state = DesktopReport::State::disabled;
    } else if (!selected) {
      source.state = DesktopReport::State::notSelected;
    } else if (auto it = answer.calendars.find(source.uid); it == answer.calendars.end()) {
      // Announced, never answered: the helper was stopped, or stopped.
      source.state = answer.end == eds::HelperEnd::killed ? DesktopReport::State::timedOut : DesktopReport::State::failed;
      // The same reason is given as when no status came at all.
      source.detail = silence(answer, helper_, deadline);
    } else {
      const auto& c = it->second;
      source.detail = validUtf8(c[3]);
      // Calendar fields: [2] outcome, [3] the service's words, [4] the calendar's text.
      if (c[2] == eds::kRead) {
        source.state = DesktopReport::State::read;
        auto calendar = std::make_shared<EdsCalendar>();
        calendar->titleText = source.title;
        calendar->components = source.color;
        // Read with the query's own window, not the wider one the helper was asked for, so
        // calpeek's reading decides what is in the window.
        ical::FileContents contents = ical::readCalendarText(c[4].c_str(), query.window);
        source.events = contents.occurrences.size();
        for (const auto& note : contents.notes.all()) source.notes.push_back(note);
        for (const auto& uid : contents.uids) ++uidCalendars[uid];
        reads.push_back({std::move(calendar), source.uid, std::move(contents)});
      } else {
        source.state = c[2] == eds::kTimedOut ? DesktopReport::State::timedOut : DesktopReport::State::failed;
      }
    }
    report.sources.push_back(std::move(source));
  }
  // The report and the reads are sorted the same way, so the events come grouped by calendar in
  // the report's order.
  std::sort(report.sources.begin(), report.sources.end(),
            [](const auto& a, const auto& b) { return std::tie(a.title, a.uid) < std::tie(b.title, b.uid); });
  std::sort(reads.begin(), reads.end(), [](const Read& a, const Read& b) {
    return std::tie(a.calendar->titleText, a.uid) < std::tie(b.calendar->titleText, b.uid);
  });

  // Built only after every calendar was read, so an event's identifier depends on all the
  // calendars of the query.
  auto shared = std::make_shared<std::set<std::string>>();
  for (const auto& [uid, count] : uidCalendars)
    if (count > 1) shared->insert(uid);
  std::size_t total = 0;
  for (const auto& r : reads) total += r.contents.occurrences.size();
  events.reserve(total);
  for (auto& r : reads) {
    // One SourceRef per calendar; all of them hold the same shared set.
    auto source = std::make_shared<const SourceRef>(SourceRef{r.uid, shared});
    for (auto& occurrence : r.contents.occurrences)
      events.push_back(std::make_shared<EdsEvent>(std::move(occurrence), r.calendar, source));
  }
  return done();
}

}  // namespace calpeek
