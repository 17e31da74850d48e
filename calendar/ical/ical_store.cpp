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
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "calendar/ical/files.h"
#include "calendar/ical/ical_file.h"
#include "calendar/ical/text.h"
#include "calendar/ical/walk.h"
#include "calendar/utf8.h"

namespace calpeek {
namespace {

// Larger files are left unread rather than held whole in memory.
constexpr off_t kMaxFileBytes = 256 << 20;
// Below this many files one thread reads them all: threads cost more than
// they save.
constexpr std::size_t kFilesPerThread = 32;

struct IcalPredicate final : Predicate {
  ical::Window window{0, 0};
  bool empty = true;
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
  std::shared_ptr<const std::unordered_set<std::string>> sharedUids;  // UIDs found in several files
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
    if (uid && !file_->sharedUids->count(*uid)) return validUtf8(*uid);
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
  // Checked on every read rather than kept twice: few events are read.
  std::optional<std::string> text(std::optional<std::string> ical::EventTexts::*member) const {
    if (!occurrence_.texts) return std::nullopt;
    const auto& value = (*occurrence_.texts).*member;
    if (!value) return std::nullopt;
    return validUtf8(*value);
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
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ >= 0) dup2(null, STDERR_FILENO);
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

struct Task {
  std::string path;
  ical::FileContents contents;
};

void readAll(std::vector<Task>& tasks, const ical::Window& window) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::string buffer;
    for (std::size_t i = next++; i < tasks.size(); i = next++) {
      if (ical::readFile(tasks[i].path, kMaxFileBytes, buffer))
        tasks[i].contents = ical::readCalendarText(buffer.c_str(), window);
    }
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min(cores, tasks.size() / kFilesPerThread);
  if (threads <= 1) return work();
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

}  // namespace

// libical is set up by the first file read, so status and request never pay for it.
IcalStore::IcalStore(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}

IcalStore::IcalStore(std::filesystem::path root) : IcalStore(std::vector<std::filesystem::path>{std::move(root)}) {}

IcalStore::~IcalStore() {
  std::lock_guard lock(mutex_);
  for (auto& t : completions_) t.join();
}

std::int64_t IcalStore::authorizationStatusForEntityType(EntityType) const {
  return ical::rootsAuthorization(roots_);
}

void IcalStore::complete(AccessCompletion completion) {
  std::lock_guard lock(mutex_);
  completions_.emplace_back([completion = std::move(completion)] {
    if (completion) completion(false, std::nullopt);
  });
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
  // An endless window is the longest there is, so it gets the four-year cut
  // like any other long one; a window with no meaning (NaN) holds nothing.
  predicate->empty = !std::isfinite(startDate) || std::isnan(endDate) || !(endDate > startDate);
  predicate->window = {startDate, std::min(endDate, startDate + kMaxWindowSeconds)};
  return predicate;
}

EventList IcalStore::eventsMatchingPredicate(const Predicate& predicate) {
  const auto& query = static_cast<const IcalPredicate&>(predicate);
  if (query.empty || authorizationStatusForEntityType(EntityType::event) != authorization::kFullAccess)
    return {};

  const std::vector<ical::CalendarSource> sources = ical::findCalendars(roots_);
  std::vector<Task> tasks;
  std::vector<std::size_t> firstTask;
  for (const auto& source : sources) {
    firstTask.push_back(tasks.size());
    for (const auto& file : source.files) tasks.push_back({file, {}});
  }
  firstTask.push_back(tasks.size());

  {
    QuietStderr quiet;
    readAll(tasks, query.window);
  }

  auto sharedUids = std::make_shared<std::unordered_set<std::string>>();
  {
    std::unordered_map<std::string_view, std::size_t> files;
    for (const Task& t : tasks)
      for (const auto& uid : t.contents.uids)
        if (++files[uid] == 2) sharedUids->insert(uid);
  }

  std::vector<std::shared_ptr<IcalCalendar>> calendars;
  calendars.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& s = sources[i];
    auto calendar = std::make_shared<IcalCalendar>();
    std::string title = s.displayName.value_or(s.name);
    calendar->components = s.color;
    if (s.isFile) {
      const auto& contents = tasks[firstTask[i]].contents;
      if (contents.calendarName && !contents.calendarName->empty()) title = *contents.calendarName;
      if (contents.calendarColor) calendar->components = ical::hexColorComponents(*contents.calendarColor);
    }
    calendar->titleText = validUtf8(title);
    calendars.push_back(std::move(calendar));
  }
  std::vector<std::size_t> order(sources.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(calendars[a]->titleText, sources[a].path) < std::tie(calendars[b]->titleText, sources[b].path);
  });

  std::size_t total = 0;
  for (const Task& t : tasks) total += t.contents.occurrences.size();
  EventList events;
  events.reserve(total);
  for (std::size_t i : order) {
    for (std::size_t t = firstTask[i]; t < firstTask[i + 1]; ++t) {
      auto file = std::make_shared<FileRef>(FileRef{tasks[t].path, sharedUids});
      for (auto& occurrence : tasks[t].contents.occurrences)
        events.push_back(std::make_shared<IcalEvent>(std::move(occurrence), calendars[i], file));
      tasks[t].contents.occurrences = {};
    }
  }
  return events;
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
