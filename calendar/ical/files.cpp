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
#include <new>

namespace calpeek::ical {

namespace {

// Count of live Directory objects: the constructor adds one, the destructor takes one away, and
// holdDirectory compares it with heldDirectoryLimit.
std::atomic<long> heldDirectories{0};

// A quarter of the process's descriptors at most, the rest left to the
// walk, the readers' rings and their plain reads; the reader lowers it to a
// share of those really free.
long defaultHeldDirectoryLimit() {
  rlimit r{};
  // If getrlimit fails, the limit is 0, so holdDirectory refuses every directory until
  // setHeldDirectoryLimit raises it.
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0L;
  if (r.rlim_cur == RLIM_INFINITY) return static_cast<long>(kMaxHeldDirectories);
  // For example, a soft limit of 1024 gives 256, which is capped to 64; a soft limit of 100 gives
  // 25.
  return std::min(static_cast<long>(kMaxHeldDirectories), static_cast<long>(r.rlim_cur / 4));
}
std::atomic<long> heldDirectoryLimit{defaultHeldDirectoryLimit()};

}  // namespace

Directory::Directory(int descriptor, std::string p) : fd(descriptor), path(std::move(p)) { ++heldDirectories; }

Directory::~Directory() {
  if (fd >= 0) close(fd);
  --heldDirectories;
}

DirectoryRef holdDirectory(int fd, const std::string& path) {
  if (heldDirectories.load() >= heldDirectoryLimit.load()) return nullptr;
  // The copy is placed at descriptor 3 or above and closes on exec; the Directory owns the copy,
  // so the caller still closes its own fd.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  try {
    return std::make_shared<Directory>(copy, path);
  } catch (const std::bad_alloc&) {
    // The constructor never ran, so the counter is unchanged and only the copy needs closing.
    close(copy);
    return nullptr;
  }
}

// Only an upper cap applies; a zero or negative limit makes every holdDirectory call return null.
void setHeldDirectoryLimit(long limit) { heldDirectoryLimit = std::min(limit, static_cast<long>(kMaxHeldDirectories)); }

bool lackOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

namespace {

// `size` bytes of an open file, as its fstat said, fewer where it shrank
// since; false when a read fails.
bool readWhole(int fd, std::size_t size, std::string& out) {
  // The buffer is sized to fstat's figure first, so a file that grew since is read only up to that
  // size; end of file trims it to what arrived.
  out.resize(size);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = read(fd, out.data() + done, out.size() - done);
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.clear();
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

// Opens without blocking and keeps the descriptor only for a regular file.
int openRegular(int directory, const char* name, struct stat& st, ReadStatus& status) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then rejects it
  // as not a regular file.
  const int fd = openat(directory, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    status = ReadStatus::cannotOpen;
    return -1;
  }
  // A failed fstat is also reported as notAFile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    status = ReadStatus::notAFile;
    return -1;
  }
  status = ReadStatus::ok;
  return fd;
}

}  // namespace

FileIdentity identityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

ReadStatus readFileAt(int directory, const char* name, off_t limit, std::string& out, struct stat* opened) {
  struct stat st {};
  ReadStatus status;
  const int fd = openRegular(directory, name, st, status);
  if (fd < 0) return status;
  // The size is checked before any byte is read: with limit 1000, a 1001-byte file gives tooLarge.
  if (st.st_size > limit) {
    close(fd);
    return ReadStatus::tooLarge;
  }
  if (opened) *opened = st;
  const bool read = readWhole(fd, static_cast<std::size_t>(st.st_size), out);
  // close may overwrite errno, so the read's error is saved and restored for the caller.
  const int error = errno;
  close(fd);
  errno = error;
  return read ? ReadStatus::ok : ReadStatus::cannotOpen;
}

ReadStatus readFileStart(const std::string& path, std::size_t bytes, std::string& out) {
  struct stat st {};
  ReadStatus status;
  const int fd = openRegular(AT_FDCWD, path.c_str(), st, status);
  if (fd < 0) return status;
  // Reads the smaller of `bytes` and the file size; an empty file gives an empty string and ok.
  const bool read = readWhole(fd, std::min(bytes, static_cast<std::size_t>(st.st_size)), out);
  close(fd);
  return read ? ReadStatus::ok : ReadStatus::cannotOpen;
}

namespace {

EntryKind kindOf(const std::string& path, unsigned char type) {
  // d_type settles only regular files and directories; DT_LNK or DT_UNKNOWN fall through to stat,
  // which follows links and fails on a loop.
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
    // This skips ".", ".." and every hidden name.
    if (e->d_name[0] == '.') continue;
    entries.push_back({e->d_name, kindOf(path + "/" + e->d_name, e->d_type)});
  }
  closedir(dir);
  // readdir's order is unspecified, so entries are sorted bytewise by name.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

bool isIcsName(std::string_view name) {
  // ".ics" alone is rejected; "a.ics" is the shortest match.
  if (name.size() <= 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  // OR-ing 0x20 lowercases ASCII letters, so ".ICS" and ".Ics" match as well.
  return tail[0] == '.' && (tail[1] | 0x20) == 'i' && (tail[2] | 0x20) == 'c' && (tail[3] | 0x20) == 's';
}

}  // namespace calpeek::ical
