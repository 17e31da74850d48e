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

#include "calendar/ical/ical_file.h"
#include "calendar/ical/text.h"
#include "calendar/utf8.h"

namespace calpeek {
namespace {

// Larger files are left unread rather than held whole in memory.
constexpr off_t kMaxFileBytes = 256 << 20;
constexpr off_t kMaxSmallFileBytes = 4096;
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

class IcalEvent final : public Event {
 public:
  IcalEvent(ical::Occurrence occurrence, std::shared_ptr<const IcalCalendar> calendar)
      : occurrence_(std::move(occurrence)), calendar_(std::move(calendar)) {}

  bool isAllDay() const override { return occurrence_.allDay; }
  std::optional<Instant> startDate() const override { return occurrence_.start; }
  std::optional<Instant> endDate() const override { return occurrence_.end; }
  std::optional<std::string> calendarItemIdentifier() const override { return text(&ical::EventTexts::uid); }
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

enum class EntryKind { other, file, directory };

// Follows a symbolic link to what it names; a loop of links is an "other".
EntryKind kindOf(const std::string& path, unsigned char type) {
  if (type == DT_REG) return EntryKind::file;
  if (type == DT_DIR) return EntryKind::directory;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return EntryKind::other;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  return EntryKind::other;
}

struct Entry {
  std::string name;
  unsigned char type;
};

// Visible entries of a directory, by name.
std::vector<Entry> listDirectory(const std::string& path) {
  std::vector<Entry> entries;
  DIR* dir = opendir(path.c_str());
  if (!dir) return entries;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    entries.push_back({e->d_name, e->d_type});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

bool isIcsName(std::string_view name) {
  if (name.size() <= 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'i' && (tail[2] | 0x20) == 'c' && (tail[3] | 0x20) == 's';
}

// Reads a regular file whole; never blocks on a pipe or device.
bool readFile(const std::string& path, off_t limit, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
    close(fd);
    return false;
  }
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  out.resize(done);
  return true;
}

struct Source {
  std::string name;  // the entry's name under the root
  bool isFile = false;
  std::string title;
  std::optional<std::vector<double>> color;
  std::size_t firstTask = 0;
  std::size_t taskCount = 0;
};

struct Task {
  std::string path;
  ical::FileContents contents;
};

void addDirectory(const std::string& path, Source& source, std::vector<Task>& tasks) {
  std::string text;
  source.title = source.name;
  if (readFile(path + "/displayname", kMaxSmallFileBytes, text)) {
    std::string_view line(text);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) source.title = std::string(line);
  }
  if (readFile(path + "/color", kMaxSmallFileBytes, text)) source.color = ical::hexColorComponents(text);
  source.firstTask = tasks.size();
  for (const Entry& e : listDirectory(path)) {
    if (!isIcsName(e.name)) continue;
    std::string file = path + "/" + e.name;
    if (kindOf(file, e.type) == EntryKind::file) tasks.push_back({std::move(file), {}});
  }
  source.taskCount = tasks.size() - source.firstTask;
}

void readAll(std::vector<Task>& tasks, const ical::Window& window) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::string buffer;
    for (std::size_t i = next++; i < tasks.size(); i = next++) {
      if (readFile(tasks[i].path, kMaxFileBytes, buffer))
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
IcalStore::IcalStore(std::filesystem::path root) : root_(std::move(root)) {}

IcalStore::~IcalStore() {
  std::lock_guard lock(mutex_);
  for (auto& t : completions_) t.join();
}

std::int64_t IcalStore::authorizationStatusForEntityType(EntityType) const {
  if (root_.empty()) return authorization::kNotDetermined;
  struct stat st {};
  if (stat(root_.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? authorization::kNotDetermined : authorization::kDenied;
  if (!S_ISDIR(st.st_mode) || access(root_.c_str(), R_OK | X_OK) != 0) return authorization::kDenied;
  return authorization::kFullAccess;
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

  const std::string root = root_.string();
  std::vector<Source> sources;
  std::vector<Task> tasks;
  for (const Entry& e : listDirectory(root)) {
    const std::string path = root + "/" + e.name;
    const EntryKind kind = kindOf(path, e.type);
    if (kind == EntryKind::directory) {
      Source source;
      source.name = e.name;
      sources.push_back(std::move(source));
      addDirectory(path, sources.back(), tasks);
    } else if (kind == EntryKind::file && isIcsName(e.name)) {
      Source source;
      source.name = e.name;
      source.isFile = true;
      source.firstTask = tasks.size();
      source.taskCount = 1;
      sources.push_back(std::move(source));
      tasks.push_back({path, {}});
    }
  }

  {
    QuietStderr quiet;
    readAll(tasks, query.window);
  }

  std::vector<std::shared_ptr<IcalCalendar>> calendars;
  calendars.reserve(sources.size());
  for (Source& s : sources) {
    auto calendar = std::make_shared<IcalCalendar>();
    if (s.isFile) {
      const auto& contents = tasks[s.firstTask].contents;
      s.title = contents.calendarName && !contents.calendarName->empty()
                    ? *contents.calendarName
                    : s.name.substr(0, s.name.size() - 4);
      if (contents.calendarColor) s.color = ical::hexColorComponents(*contents.calendarColor);
    }
    calendar->titleText = validUtf8(s.title);
    calendar->components = s.color;
    calendars.push_back(std::move(calendar));
  }
  std::vector<std::size_t> order(sources.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(calendars[a]->titleText, sources[a].name) < std::tie(calendars[b]->titleText, sources[b].name);
  });

  std::size_t total = 0;
  for (const Task& t : tasks) total += t.contents.occurrences.size();
  EventList events;
  events.reserve(total);
  for (std::size_t i : order) {
    for (std::size_t t = sources[i].firstTask; t < sources[i].firstTask + sources[i].taskCount; ++t) {
      for (auto& occurrence : tasks[t].contents.occurrences)
        events.push_back(std::make_shared<IcalEvent>(std::move(occurrence), calendars[i]));
      tasks[t].contents.occurrences = {};
    }
  }
  return events;
}

std::filesystem::path calendarRoot(const char* calpeekCalendars, const char* xdgDataHome, const char* home) {
  if (calpeekCalendars && *calpeekCalendars) return calpeekCalendars;
  if (xdgDataHome && xdgDataHome[0] == '/') return std::filesystem::path(xdgDataHome) / "calendars";
  if (home && *home) return std::filesystem::path(home) / ".local/share/calendars";
  return {};
}

std::filesystem::path calendarRootFromEnvironment() {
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
  return calendarRoot(std::getenv("CALPEEK_CALENDARS"), std::getenv("XDG_DATA_HOME"), home);
}

}  // namespace calpeek
