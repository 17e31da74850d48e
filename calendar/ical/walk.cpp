// Walking the roots for calendars, bounded and without loops.
#include "calendar/ical/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "calendar/ical/files.h"
#include "calendar/ical/text.h"
#include "calendar/store.h"

namespace calpeek::ical {

namespace {

// displayname and color hold a line.
constexpr off_t kMaxSmallFileBytes = 4096;

using Identity = std::pair<dev_t, ino_t>;

class Walk {
 public:
  explicit Walk(CalendarSink& sink) : sink_(sink) {}

  void root(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
      if (seen_.insert({st.st_dev, st.st_ino}).second) fileCalendar(path, nullptr, path);
      return;
    }
    if (S_ISDIR(st.st_mode)) directory(path, "", st, 0);
  }

 private:
  void fileCalendar(const std::string& path, const DirectoryRef& directory, std::string_view name) {
    CalendarSource source;
    source.path = path;
    source.isFile = true;
    const std::string_view file = std::string_view(path).substr(path.rfind('/') + 1);
    source.name = std::string(isIcsName(file) ? file.substr(0, file.size() - 4) : file);
    const std::uint32_t number = calendars_++;
    sink_.calendar(number, std::move(source));
    sink_.file(number, directory, name);
  }

  // A root (depth 0) lends each of its .ics files a calendar of its own; a
  // directory below it is a calendar when it holds any.
  void directory(const std::string& path, std::string_view name, const struct stat& st, int depth) {
    if (visited_ >= kMaxDirectories || !seen_.insert({st.st_dev, st.st_ino}).second) return;
    ++visited_;
    DIR* dir = opendir(path.c_str());
    if (!dir) {
      sink_.unreadable(path, errno);
      return;
    }
    const int fd = dirfd(dir);
    // Held open for the readers once a file is found in it; where it cannot
    // be, its files are opened by their whole path.
    DirectoryRef handle;
    bool triedHandle = false;
    auto directoryOfFiles = [&]() -> const DirectoryRef& {
      if (!triedHandle) {
        triedHandle = true;
        handle = holdDirectory(fd, path);
      }
      return handle;
    };
    std::vector<std::string> below;
    std::optional<std::uint32_t> self;
    std::string child = path + "/";
    const std::size_t base = child.size();
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string_view entry(e->d_name);
      const bool ics = isIcsName(entry);
      bool isFile = e->d_type == DT_REG;
      bool isDirectory = e->d_type == DT_DIR;
      if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
        if (!ics && depth >= kMaxDepth) continue;
        struct stat target {};
        if (fstatat(fd, e->d_name, &target, 0) != 0) continue;  // a loop of links, or gone
        isFile = S_ISREG(target.st_mode);
        isDirectory = S_ISDIR(target.st_mode);
      }
      if (isDirectory && depth < kMaxDepth) below.emplace_back(entry);
      if (!isFile || !ics) continue;
      child.resize(base);
      child.append(entry);
      const DirectoryRef& in = directoryOfFiles();
      const std::string_view fileName = in ? entry : std::string_view(child);
      if (depth == 0) {
        fileCalendar(child, in, fileName);
        continue;
      }
      if (!self) {
        self = calendars_++;
        sink_.calendar(*self, CalendarSource{path, false, std::string(name)});
      }
      sink_.file(*self, in, fileName);
    }
    closedir(dir);
    // By name, so that which of two links to one directory counts is the
    // same on every run.
    std::sort(below.begin(), below.end());
    for (const std::string& b : below) {
      child.resize(base);
      child.append(b);
      struct stat target {};
      if (stat(child.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) directory(child, b, target, depth + 1);
    }
  }

  CalendarSink& sink_;
  std::set<Identity> seen_;
  std::size_t visited_ = 0;
  std::uint32_t calendars_ = 0;
};

}  // namespace

void walkCalendars(const std::vector<std::filesystem::path>& roots, CalendarSink& sink) {
  Walk walk(sink);
  for (const auto& root : roots)
    if (!root.empty()) walk.root(root.string());
}

namespace {

// Editors on Windows begin a file with a byte order mark, a signature and
// no part of the text.
std::string_view withoutSignature(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

}  // namespace

std::optional<std::string> displayNameOf(const std::string& directory) {
  std::string text;
  if (readFile(directory + "/displayname", kMaxSmallFileBytes, text) != ReadStatus::ok) return std::nullopt;
  std::string_view line = withoutSignature(text);
  line = line.substr(0, line.find_first_of("\r\n"));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::optional<std::vector<double>> colorOf(const std::string& directory) {
  std::string text;
  if (readFile(directory + "/color", kMaxSmallFileBytes, text) != ReadStatus::ok) return std::nullopt;
  return hexColorComponents(withoutSignature(text));
}

std::int64_t rootsAuthorization(const std::vector<std::filesystem::path>& roots) {
  bool exists = false;
  for (const auto& root : roots) {
    if (root.empty()) continue;
    struct stat st {};
    if (stat(root.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      exists = true;  // there, but out of reach
      continue;
    }
    exists = true;
    if (S_ISDIR(st.st_mode) && access(root.c_str(), R_OK | X_OK) == 0) return authorization::kFullAccess;
    if (S_ISREG(st.st_mode) && access(root.c_str(), R_OK) == 0) return authorization::kFullAccess;
  }
  return exists ? authorization::kDenied : authorization::kNotDetermined;
}

}  // namespace calpeek::ical
