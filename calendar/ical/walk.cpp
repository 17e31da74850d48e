// Walking the roots for calendars, bounded and without loops.
#include "calendar/ical/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "calendar/ical/files.h"
#include "calendar/ical/text.h"
#include "calendar/store.h"

namespace calpeek::ical {

// The notes' words name these bounds.
static_assert(kMaxDepth == 8 && kMaxDirectories == 100000 && kMaxWalkTime == std::chrono::seconds(5));

namespace {

// displayname and color hold a line.
constexpr std::size_t kMaxSmallFileBytes = 4096;

using Identity = std::pair<dev_t, ino_t>;

// Reads a file the kernel makes up as it is read (its size says nothing).
std::string readGenerated(const char* path, std::size_t limit) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return text;
  char buffer[8192];
  while (text.size() < limit) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// devtmpfs reports itself as tmpfs; only the mount table tells them apart.
bool isDevtmpfs(dev_t device) {
  const std::string table = readGenerated("/proc/self/mountinfo", 1 << 20);
  const std::string id = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string_view rest(table);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS"
    std::size_t field = 0;
    std::size_t at = 0;
    for (int i = 0; i < 2 && field != std::string_view::npos; ++i) {
      field = line.find(' ', at);
      at = field + 1;
    }
    if (field == std::string_view::npos || line.substr(at, id.size() + 1) != id + " ") continue;
    const std::size_t dash = line.find(" - ");
    return dash != std::string_view::npos && line.substr(dash + 3, 9) == "devtmpfs ";
  }
  return false;
}

// The kernel's own file systems, by their type: what they hold is the
// system's state, not anyone's calendars, and walking them is slow and leads
// everywhere (/proc/PID/cwd, /proc/PID/root). Null for any other.
const char* kernelFileSystem(int fd, dev_t device) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return nullptr;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC: return "proc";
    case SYSFS_MAGIC: return "sysfs";
    case DEVPTS_SUPER_MAGIC: return "devpts";
    case CGROUP_SUPER_MAGIC: return "cgroup";
    case CGROUP2_SUPER_MAGIC: return "cgroup2";
    case DEBUGFS_MAGIC: return "debugfs";
    case TRACEFS_MAGIC: return "tracefs";
    case SECURITYFS_MAGIC: return "securityfs";
    case BPF_FS_MAGIC: return "bpf";
    case PSTOREFS_MAGIC: return "pstore";
    case EFIVARFS_MAGIC: return "efivarfs";
    case 0x19800202: return "mqueue";
    case HUGETLBFS_MAGIC: return "hugetlbfs";
    case BINFMTFS_MAGIC: return "binfmt_misc";
    case SELINUX_MAGIC: return "selinuxfs";
    case SMACK_MAGIC: return "smackfs";
    case NSFS_MAGIC: return "nsfs";
    case 0x62656570: return "configfs";
    case 0x65735543: return "fusectl";
    case TMPFS_MAGIC: return isDevtmpfs(device) ? "devtmpfs" : nullptr;
    default: return nullptr;
  }
}

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

class Walk {
 public:
  Walk(CalendarSink& sink, const WalkLimits& limits)
      : sink_(sink), limits_(limits), deadline_(std::chrono::steady_clock::now() + limits.time) {}

  // The deepest level's bound is noted once, at its first folder.
  void finish() {
    if (deeper_.empty()) return;
    std::string more;
    if (moreDeeper_) more = "and " + std::to_string(moreDeeper_) + (moreDeeper_ == 1 ? " more folder" : " more folders");
    sink_.note(deeper_, Reason::tooDeep, more);
  }

  void root(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
      if (seen_.insert({st.st_dev, st.st_ino}).second) fileCalendar(path, nullptr, path, visits_++, true);
      return;
    }
    if (S_ISDIR(st.st_mode)) directory(path, "", st, 0, std::nullopt);
  }

 private:
  void fileCalendar(const std::string& path, const DirectoryRef& directory, std::string_view name,
                    std::uint32_t visit, bool indirect) {
    CalendarSource source;
    source.path = path;
    source.isFile = true;
    const std::string_view file = std::string_view(path).substr(path.rfind('/') + 1);
    source.name = std::string(isIcsName(file) ? file.substr(0, file.size() - 4) : file);
    const std::uint32_t number = calendars_++;
    sink_.calendar(number, std::move(source));
    sink_.file(number, directory, name, visit, indirect);
  }

  // Whether the walk may go on into one more directory, `path`; the first
  // bound it meets is noted with the directory it kept out.
  bool mayEnter(const std::string& path) {
    if (stopped_) return false;
    if (visited_ >= limits_.maxDirectories) {
      stopped_ = true;
      sink_.note(path, Reason::tooManyFolders, "");
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline_) {
      stopped_ = true;
      sink_.note(path, Reason::walkTimeLimit, "");
      return false;
    }
    return true;
  }

  void tooDeep(const std::string& path) {
    if (deeper_.empty()) {
      deeper_ = path;
    } else {
      ++moreDeeper_;
    }
  }

  // The file system type of a directory, checked where the walk crosses
  // into another file system (a root, a mount point, a link elsewhere).
  const char* kernelFileSystemOf(int fd, dev_t device) {
    for (const auto& [known, type] : fileSystems_)
      if (known == device) return type;
    const char* type = kernelFileSystem(fd, device);
    fileSystems_.emplace_back(device, type);
    return type;
  }

  DIR* open(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir && lackOfDescriptors(errno)) {
      sink_.needDescriptors();
      dir = opendir(path.c_str());
    }
    return dir;
  }

  // A root (depth 0) lends each of its .ics files a calendar of its own; a
  // directory below it is a calendar when it holds any.
  void directory(const std::string& path, std::string_view name, const struct stat& st, int depth,
                 std::optional<dev_t> parentDevice) {
    const Identity identity{st.st_dev, st.st_ino};
    if (seen_.count(identity) || !mayEnter(path)) return;
    seen_.insert(identity);
    ++visited_;
    DIR* dir = open(path);
    if (!dir) {
      sink_.note(path, Reason::unreadableFolder, std::strerror(errno));
      return;
    }
    const int fd = dirfd(dir);
    if (parentDevice != st.st_dev) {
      if (const char* type = kernelFileSystemOf(fd, st.st_dev)) {
        closedir(dir);
        sink_.note(path, Reason::systemFileSystem, type);
        return;
      }
    }
    const std::uint32_t visit = visits_++;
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
    std::string child = joined(path, "");
    const std::size_t base = child.size();
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string_view entry(e->d_name);
      const bool ics = isIcsName(entry);
      bool isFile = e->d_type == DT_REG;
      bool isDirectory = e->d_type == DT_DIR;
      const bool indirect = e->d_type == DT_LNK || e->d_type == DT_UNKNOWN;
      if (indirect) {
        struct stat target {};
        if (fstatat(fd, e->d_name, &target, 0) != 0) continue;  // a loop of links, or gone
        isFile = S_ISREG(target.st_mode);
        isDirectory = S_ISDIR(target.st_mode);
      }
      if (isDirectory) {
        if (depth < limits_.maxDepth) {
          below.emplace_back(entry);
        } else {
          child.resize(base);
          child.append(entry);
          tooDeep(child);
        }
      }
      if (!isFile || !ics) continue;
      child.resize(base);
      child.append(entry);
      const DirectoryRef& in = directoryOfFiles();
      const std::string_view fileName = in ? entry : std::string_view(child);
      if (depth == 0) {
        fileCalendar(child, in, fileName, visit, indirect);
        continue;
      }
      if (!self) {
        self = calendars_++;
        sink_.calendar(*self, CalendarSource{path, false, std::string(name)});
      }
      sink_.file(*self, in, fileName, visit, indirect);
    }
    closedir(dir);
    // By name, so that which of two links to one directory counts is the
    // same on every run.
    std::sort(below.begin(), below.end());
    for (const std::string& b : below) {
      child.resize(base);
      child.append(b);
      struct stat target {};
      if (stat(child.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
        directory(child, b, target, depth + 1, st.st_dev);
    }
  }

  CalendarSink& sink_;
  const WalkLimits limits_;
  const std::chrono::steady_clock::time_point deadline_;
  std::set<Identity> seen_;
  std::vector<std::pair<dev_t, const char*>> fileSystems_;
  std::size_t visited_ = 0;
  bool stopped_ = false;
  std::uint32_t calendars_ = 0;
  std::uint32_t visits_ = 0;
  std::string deeper_;  // the first directory below the deepest level, if any
  std::size_t moreDeeper_ = 0;
};

}  // namespace

void walkCalendars(const std::vector<std::filesystem::path>& roots, CalendarSink& sink, const WalkLimits& limits) {
  Walk walk(sink, limits);
  for (const auto& root : roots)
    if (!root.empty()) walk.root(root.string());
  walk.finish();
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
  if (readFileStart(directory + "/displayname", kMaxSmallFileBytes, text) != ReadStatus::ok) return std::nullopt;
  std::string_view line = withoutSignature(text);
  line = line.substr(0, line.find_first_of("\r\n"));
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::optional<std::vector<double>> colorOf(const std::string& directory) {
  std::string text;
  if (readFileStart(directory + "/color", kMaxSmallFileBytes, text) != ReadStatus::ok) return std::nullopt;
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
