// Whole-file reads and sorted directory listings.
#include "calendar/ical/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace calpeek::ical {

namespace {

// Directories held open at once: a walk can outrun the readers by a
// thousand files, each perhaps in a directory of its own.
constexpr long kMaxHeldDirectories = 64;
std::atomic<long> heldDirectories{0};

// A quarter of the process's descriptors at most, the rest left to the
// walk, the readers' rings and their plain reads.
long heldDirectoryLimit() {
  static const long limit = [] {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0L;
    if (r.rlim_cur == RLIM_INFINITY) return kMaxHeldDirectories;
    return std::min(kMaxHeldDirectories, static_cast<long>(r.rlim_cur / 4));
  }();
  return limit;
}

}  // namespace

Directory::Directory(int descriptor, std::string p) : fd(descriptor), path(std::move(p)) { ++heldDirectories; }

Directory::~Directory() {
  if (fd >= 0) close(fd);
  --heldDirectories;
}

DirectoryRef holdDirectory(int fd, const std::string& path) {
  if (heldDirectories.load() >= heldDirectoryLimit()) return nullptr;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  return std::make_shared<Directory>(copy, path);
}

ReadStatus readFileAt(int directory, const char* name, off_t limit, std::string& out) {
  const int fd = openat(directory, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return ReadStatus::cannotOpen;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
    const bool large = S_ISREG(st.st_mode) && st.st_size > limit;
    close(fd);
    return large ? ReadStatus::tooLarge : ReadStatus::notAFile;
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
  return ReadStatus::ok;
}

namespace {

EntryKind kindOf(const std::string& path, unsigned char type) {
  if (type == DT_REG) return EntryKind::file;
  if (type == DT_DIR) return EntryKind::directory;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return EntryKind::other;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  return EntryKind::other;
}

}  // namespace

std::vector<DirectoryEntry> listDirectory(const std::string& path) {
  std::vector<DirectoryEntry> entries;
  DIR* dir = opendir(path.c_str());
  if (!dir) return entries;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    entries.push_back({e->d_name, kindOf(path + "/" + e->d_name, e->d_type)});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

bool isIcsName(std::string_view name) {
  if (name.size() <= 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'i' && (tail[2] | 0x20) == 'c' && (tail[3] | 0x20) == 's';
}

}  // namespace calpeek::ical
