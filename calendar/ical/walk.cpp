// Walking the roots for calendars, bounded and without loops.
#include "calendar/ical/walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string_view>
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
  explicit Walk(std::vector<CalendarSource>& out) : out_(out) {}

  void root(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
      if (seen_.insert({st.st_dev, st.st_ino}).second) addFileCalendar(path);
      return;
    }
    if (!S_ISDIR(st.st_mode) || !enter(st)) return;
    for (const DirectoryEntry& e : listDirectory(path)) {
      const std::string child = path + "/" + e.name;
      if (e.kind == EntryKind::file && isIcsName(e.name)) addFileCalendar(child);
      if (e.kind == EntryKind::directory) directory(child, e.name, 1);
    }
  }

 private:
  bool enter(const struct stat& st) {
    if (visited_ >= kMaxDirectories) return false;
    ++visited_;
    return seen_.insert({st.st_dev, st.st_ino}).second;
  }

  void addFileCalendar(const std::string& path) {
    CalendarSource source;
    source.path = path;
    source.isFile = true;
    const std::string_view file = std::string_view(path).substr(path.rfind('/') + 1);
    source.name = std::string(isIcsName(file) ? file.substr(0, file.size() - 4) : file);
    source.files.push_back(path);
    out_.push_back(std::move(source));
  }

  void directory(const std::string& path, const std::string& name, int depth) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !enter(st)) return;
    CalendarSource source;
    std::vector<std::pair<std::string, std::string>> below;
    for (const DirectoryEntry& e : listDirectory(path)) {
      std::string child = path + "/" + e.name;
      if (e.kind == EntryKind::file && isIcsName(e.name)) source.files.push_back(std::move(child));
      if (e.kind == EntryKind::directory && depth < kMaxDepth) below.emplace_back(std::move(child), e.name);
    }
    if (!source.files.empty()) {
      source.path = path;
      source.name = name;
      std::string text;
      if (readFile(path + "/displayname", kMaxSmallFileBytes, text)) {
        std::string_view line(text);
        line = line.substr(0, line.find('\n'));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) source.displayName = std::string(line);
      }
      if (readFile(path + "/color", kMaxSmallFileBytes, text)) source.color = hexColorComponents(text);
      out_.push_back(std::move(source));
    }
    for (const auto& [child, childName] : below) directory(child, childName, depth + 1);
  }

  std::vector<CalendarSource>& out_;
  std::set<Identity> seen_;
  std::size_t visited_ = 0;
};

}  // namespace

std::vector<CalendarSource> findCalendars(const std::vector<std::filesystem::path>& roots) {
  std::vector<CalendarSource> calendars;
  Walk walk(calendars);
  for (const auto& root : roots) walk.root(root.string());
  return calendars;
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
