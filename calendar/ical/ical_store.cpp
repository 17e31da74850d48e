// The store over calendar directories: walking them, reading files in
// parallel, and handing out events in a deterministic order.
#include "calendar/ical/ical_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "calendar/ical/ical_file.h"
#include "calendar/ical/reader.h"
#include "calendar/ical/selection.h"
#include "calendar/ical/text.h"
#include "calendar/ical/walk.h"
#include "calendar/utf8.h"
#include "calendar/window.h"

namespace calpeek {
namespace {

struct IcalPredicate final : Predicate {
  ical::Window window{0, 0};
  bool empty = true;
  bool cut = false;  // to its first four years
  std::optional<ListingHint> hint;
};

class IcalCalendar final : public Calendar {
 public:
  std::string titleText;
  std::optional<std::vector<double>> components;

  std::optional<std::string> title() const override { return titleText; }
  std::optional<std::vector<double>> colorComponents() const override { return components; }
};

// What the events of one file share to name their calendar item.
struct FileRef {
  std::string path;
  std::shared_ptr<const std::unordered_set<std::uint64_t>> sharedUids;  // hashes of UIDs several files hold
};

class IcalEvent final : public Event {
 public:
  IcalEvent(ical::Occurrence occurrence, std::shared_ptr<const IcalCalendar> calendar,
            std::shared_ptr<const FileRef> file)
      : occurrence_(std::move(occurrence)), calendar_(std::move(calendar)), file_(std::move(file)) {}

  bool isAllDay() const override { return occurrence_.allDay; }
  std::optional<Instant> startDate() const override { return occurrence_.start; }
  std::optional<Instant> endDate() const override { return occurrence_.end; }
  // The UID where no other file holds it; otherwise the UID and the file, and
  // without a UID the file and the event's place in it: unique and the same
  // on every run.
  std::optional<std::string> calendarItemIdentifier() const override {
    if (!occurrence_.texts) return std::nullopt;
    const auto& uid = occurrence_.texts->uid;
    if (uid && !file_->sharedUids->count(ical::uidHash(*uid))) return validUtf8(*uid);
    std::string identifier = uid ? *uid + "#" + file_->path
                                 : file_->path + "#" + std::to_string(occurrence_.texts->item + 1);
    return validUtf8(identifier);
  }
  std::optional<std::string> title() const override { return text(&ical::EventTexts::title); }
  std::optional<std::string> location() const override { return text(&ical::EventTexts::location); }
  std::optional<std::string> notes() const override { return text(&ical::EventTexts::notes); }
  std::optional<std::string> URL() const override { return text(&ical::EventTexts::url); }
  const Calendar* calendar() const override { return calendar_.get(); }

 private:
  std::optional<std::string> text(std::optional<std::string> ical::EventTexts::*member) const {
    return ical::occurrenceText(occurrence_, member);
  }

  ical::Occurrence occurrence_;
  std::shared_ptr<const IcalCalendar> calendar_;
  std::shared_ptr<const FileRef> file_;
};

// libical reports some faults of its input on standard error; the tool
// writes nothing there, so the descriptor points at /dev/null meanwhile.
class QuietStderr {
 public:
  QuietStderr() {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    // With no descriptor left to keep it in, standard error is not kept:
    // the tool itself never writes there.
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// Calendars as the walk finds them; their files go straight to the reader.
class Collect final : public ical::CalendarSink {
 public:
  explicit Collect(ical::Reader& reader) : reader_(reader) {}
  void calendar(std::uint32_t, ical::CalendarSource source) override {
    sources.push_back(std::move(source));
    files.push_back(0);
  }
  void file(std::uint32_t calendar, const ical::DirectoryRef& directory, std::string_view name, std::uint32_t visit,
            bool indirect) override {
    ++files[calendar];
    if (indirect) ++indirectFiles;
    reader_.add(calendar, directory, name, visit);
  }
  void note(std::string_view path, ical::Reason reason, std::string detail) override {
    notes.push_back({std::string(path), {reason, std::move(detail)}});
  }
  void needDescriptors() override { reader_.relieve(); }

  std::vector<ical::CalendarSource> sources;
  std::vector<std::size_t> files;  // per calendar
  std::vector<ical::PathNote> notes;
  std::size_t indirectFiles = 0;

 private:
  ical::Reader& reader_;
};

// One file reached under several paths (a link, a hard link, a root inside
// another root) is listed under one of them: the first in the walk's order,
// by the visit of its directory and then by name. The others are noted as
// that file.
std::vector<ical::PathNote> keepFirstNames(std::vector<ical::FileResult>& results) {
  std::vector<std::size_t> read;
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i].identity != ical::FileIdentity{}) read.push_back(i);
  auto key = [&](std::size_t i) {
    const auto& r = results[i];
    return std::tie(r.identity, r.visit, r.path, r.file);
  };
  std::sort(read.begin(), read.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::vector<ical::PathNote> notes;
  std::vector<bool> drop(results.size(), false);
  for (std::size_t k = 1, first = 0; k < read.size(); ++k) {
    const auto& r = results[read[k]];
    const auto& named = results[read[first]];
    if (r.identity != named.identity) {
      first = k;
      continue;
    }
    drop[read[k]] = true;
    if (r.path != named.path) notes.push_back({r.path, {ical::Reason::sameFile, named.path}});
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) results[kept] = std::move(results[i]);
    ++kept;
  }
  results.resize(kept);
  return notes;
}

// Each reader left out what its own files showed could not be listed; of
// all files together, only the occurrences that start no later than the
// cap's worth of others can be.
void keepWhatCanBeListed(std::vector<ical::FileResult>& results, const ListingHint& hint) {
  ical::Selection all(hint);
  all.beginFile(true);
  for (const auto& r : results)
    for (const auto& o : r.contents.occurrences) all.count(o.start, o.end);
  const Instant threshold = all.threshold();
  for (auto& r : results) {
    auto& occurrences = r.contents.occurrences;
    // In order of start.
    occurrences.erase(std::find_if(occurrences.begin(), occurrences.end(),
                                   [&](const ical::Occurrence& o) { return o.start > threshold; }),
                      occurrences.end());
  }
}

// Hashes of the UIDs that more than one file holds.
std::unordered_set<std::uint64_t> sharedUidHashes(std::vector<ical::UidSighting>& sightings) {
  std::sort(sightings.begin(), sightings.end(), [](const auto& a, const auto& b) {
    return a.hash < b.hash || (a.hash == b.hash && a.file < b.file);
  });
  std::unordered_set<std::uint64_t> shared;
  for (std::size_t i = 1; i < sightings.size(); ++i)
    if (sightings[i].hash == sightings[i - 1].hash && sightings[i].file != sightings[i - 1].file)
      shared.insert(sightings[i].hash);
  return shared;
}

// Every calendar the walk found, every note, and where they are.
void fillReport(StoreReport& report, bool windowCut, const Collect& collect,
                const std::vector<ical::FileResult>& results, std::vector<ical::PathNote> sameFiles) {
  report.calendars.clear();
  report.notes = collect.notes;
  report.notes.insert(report.notes.end(), sameFiles.begin(), sameFiles.end());
  report.files = 0;
  std::vector<const ical::FileResult*> firstResult(collect.sources.size(), nullptr);
  for (const auto& r : results) {
    if (!firstResult[r.calendar]) firstResult[r.calendar] = &r;
    for (const auto& note : r.contents.notes.all()) report.notes.push_back({r.path, note});
  }
  for (std::size_t i = 0; i < collect.sources.size(); ++i) {
    const auto& s = collect.sources[i];
    StoreReport::CalendarInfo info{s.path, s.isFile, s.name, std::nullopt, collect.files[i]};
    if (s.isFile) {
      if (const auto* r = firstResult[i]) {
        if (r->contents.calendarName && !r->contents.calendarName->empty()) info.title = *r->contents.calendarName;
        if (r->contents.calendarColor) info.color = ical::hexColorComponents(*r->contents.calendarColor);
      }
    } else {
      if (auto name = ical::displayNameOf(s.path)) info.title = std::move(*name);
      info.color = ical::colorOf(s.path);
    }
    info.title = validUtf8(info.title);
    report.files += info.files;
    report.calendars.push_back(std::move(info));
  }
  std::sort(report.calendars.begin(), report.calendars.end(), [](const auto& a, const auto& b) {
    return std::tie(a.title, a.path) < std::tie(b.title, b.path);
  });
  std::stable_sort(report.notes.begin(), report.notes.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  if (windowCut) report.notes.insert(report.notes.begin(), {"", {ical::Reason::windowCut, ""}});
}

// Absolute and without ".", ".." or a doubled or trailing slash, so that
// the paths in ids do not depend on how a root is spelled nor on the
// working directory. Lexically: "link/.." is the directory that holds
// "link", as a shell's cd takes it.
std::filesystem::path normalRoot(const std::filesystem::path& root) {
  if (root.empty()) return root;
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(root, error);
  if (error) path = root;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// libical is set up by the first file read, so status and request never pay for it.
IcalStore::IcalStore(std::vector<std::filesystem::path> roots, ical::ReaderOptions options, ical::WalkLimits limits)
    : options_(options), limits_(limits) {
  for (const auto& root : roots) roots_.push_back(normalRoot(root));
}

IcalStore::IcalStore(std::filesystem::path root) : IcalStore(std::vector<std::filesystem::path>{std::move(root)}) {}

IcalStore::~IcalStore() {
  std::lock_guard lock(mutex_);
  for (auto& t : completions_) t.join();
}

std::int64_t IcalStore::authorizationStatusForEntityType(EntityType) const {
  return ical::rootsAuthorization(roots_);
}

void IcalStore::complete(AccessCompletion completion) {
  if (!completion) return;
  std::lock_guard lock(mutex_);
  try {
    completions_.emplace_back([completion] { completion(false, std::nullopt); });
  } catch (const std::system_error&) {
    // No thread to be had: the answer comes before the request returns,
    // which a caller that waits on a counting semaphore takes in its stride.
    completion(false, std::nullopt);
  }
}

void IcalStore::requestFullAccessToEvents(AccessCompletion completion) { complete(std::move(completion)); }

void IcalStore::requestAccessToEntityType(EntityType, AccessCompletion completion) {
  complete(std::move(completion));
}

bool IcalStore::isOperatingSystemAtLeast(int major, int minor, int patch) const {
  return std::make_tuple(14, 0, 0) >= std::make_tuple(major, minor, patch);
}

std::unique_ptr<Predicate> IcalStore::predicateForEventsWithStartDate(Instant startDate, Instant endDate) {
  auto predicate = std::make_unique<IcalPredicate>();
  if (const auto window = queryWindow(startDate, endDate)) {
    predicate->empty = false;
    predicate->window = {window->start, window->end};
    predicate->cut = window->cut;
  }
  return predicate;
}

std::unique_ptr<Predicate> IcalStore::predicateForListing(Instant startDate, Instant endDate,
                                                          const ListingHint& hint) {
  auto predicate = predicateForEventsWithStartDate(startDate, endDate);
  static_cast<IcalPredicate&>(*predicate).hint = hint;
  return predicate;
}

EventList IcalStore::eventsMatchingPredicate(const Predicate& predicate) {
  const auto& query = static_cast<const IcalPredicate&>(predicate);
  if (query.empty || authorizationStatusForEntityType(EntityType::event) != authorization::kFullAccess)
    return {};
  // Out of memory where no file is to blame: the answer is empty rather
  // than no answer at all.
  try {
    return read(query);
  } catch (const std::bad_alloc&) {
    return {};
  }
}

EventList IcalStore::read(const Predicate& predicate) {
  const auto& query = static_cast<const IcalPredicate&>(predicate);
  ical::ReaderOptions options = options_;
  options.notes = report_ != nullptr;
  options.hint = query.hint;
  ical::Reader reader(query.window, options);
  Collect collect(reader);
  {
    QuietStderr quiet;
    ical::walkCalendars(roots_, collect, limits_);
    reader.finish();
  }
  std::vector<ical::PathNote> sameFiles;
  if (collect.indirectFiles || reader.filesWithSeveralNames()) sameFiles = keepFirstNames(reader.results());
  if (query.hint) keepWhatCanBeListed(reader.results(), *query.hint);
  const auto& sources = collect.sources;
  auto sharedUids = std::make_shared<const std::unordered_set<std::uint64_t>>(sharedUidHashes(reader.uids()));

  // Titles and colours only of the calendars that have something to show.
  std::vector<ical::FileResult>& results = reader.results();
  std::vector<std::shared_ptr<IcalCalendar>> calendars(sources.size());
  for (const auto& r : results) {
    auto& calendar = calendars[r.calendar];
    if (calendar) continue;
    const auto& s = sources[r.calendar];
    calendar = std::make_shared<IcalCalendar>();
    std::string title = s.name;
    if (s.isFile) {
      if (r.contents.calendarName && !r.contents.calendarName->empty()) title = *r.contents.calendarName;
      if (r.contents.calendarColor) calendar->components = ical::hexColorComponents(*r.contents.calendarColor);
    } else {
      if (auto name = ical::displayNameOf(s.path)) title = std::move(*name);
      calendar->components = ical::colorOf(s.path);
    }
    calendar->titleText = validUtf8(title);
  }
  std::sort(results.begin(), results.end(), [&](const ical::FileResult& a, const ical::FileResult& b) {
    return std::tie(calendars[a.calendar]->titleText, sources[a.calendar].path, a.path) <
           std::tie(calendars[b.calendar]->titleText, sources[b.calendar].path, b.path);
  });

  std::size_t total = 0;
  for (const auto& r : results) total += r.contents.occurrences.size();
  EventList events;
  events.reserve(total);
  for (auto& r : results) {
    auto file = std::make_shared<FileRef>(FileRef{r.path, sharedUids});
    for (auto& occurrence : r.contents.occurrences)
      events.push_back(std::make_shared<IcalEvent>(std::move(occurrence), calendars[r.calendar], file));
    r.contents.occurrences = {};
  }
  if (report_) fillReport(*report_, query.cut, collect, results, std::move(sameFiles));
  return events;
}

void IcalStore::setReport(StoreReport* report) { report_ = report; }

StoreReport::RootState rootState(const std::filesystem::path& root) {
  using State = StoreReport::RootState;
  struct stat st {};
  if (root.empty() || stat(root.c_str(), &st) != 0)
    return !root.empty() && errno != ENOENT && errno != ENOTDIR ? State::unreadable : State::missing;
  if (S_ISDIR(st.st_mode)) return access(root.c_str(), R_OK | X_OK) == 0 ? State::directory : State::unreadable;
  if (S_ISREG(st.st_mode)) return access(root.c_str(), R_OK) == 0 ? State::file : State::unreadable;
  return State::unreadable;
}

std::vector<std::filesystem::path> calendarRoots(const char* calpeekCalendars, const char* xdgDataHome,
                                                 const char* home) {
  std::vector<std::filesystem::path> roots;
  if (calpeekCalendars && *calpeekCalendars) {
    std::string_view list(calpeekCalendars);
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      if (colon != 0) roots.emplace_back(list.substr(0, colon));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
    return roots;
  }
  if (xdgDataHome && xdgDataHome[0] == '/')
    roots.push_back(std::filesystem::path(xdgDataHome) / "calendars");
  else if (home && *home)
    roots.push_back(std::filesystem::path(home) / ".local/share/calendars");
  if (home && *home) roots.push_back(std::filesystem::path(home) / ".calendars");
  return roots;
}

std::vector<std::filesystem::path> calendarRootsFromEnvironment() {
  const char* home = std::getenv("HOME");
  std::string fromPasswd;
  if (!home || !*home) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
      fromPasswd = found->pw_dir;
    home = fromPasswd.c_str();
  }
  return calendarRoots(std::getenv("CALPEEK_CALENDARS"), std::getenv("XDG_DATA_HOME"), home);
}

}  // namespace calpeek
