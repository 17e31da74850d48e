// Reading files and directories the way the store needs: whole, without
// blocking, and without following anything into a loop.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calpeek::ical {

enum class ReadStatus { ok, cannotOpen, notAFile, tooLarge };

// What tells one file from another, whatever names lead to it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
FileIdentity identityOf(const struct stat& st);

// Reads a regular file of at most `limit` bytes whole; never blocks on a pipe
// or device: what was opened is looked at before a byte is read, and anything
// but a regular file is not read. `name` is taken from `directory`, a
// descriptor or AT_FDCWD. On cannotOpen, errno says why. `st`, if given,
// gets what fstat said of the file read.
ReadStatus readFileAt(int directory, const char* name, off_t limit, std::string& out,
                      struct stat* st = nullptr);
inline ReadStatus readFile(const std::string& path, off_t limit, std::string& out) {
  return readFileAt(AT_FDCWD, path.c_str(), limit, out);
}
// The first `bytes` bytes of a regular file at most, however large it is.
ReadStatus readFileStart(const std::string& path, std::size_t bytes, std::string& out);

// Whether an open error means the process is out of descriptors, so that the
// same open may succeed once others are closed.
bool lackOfDescriptors(int error);

// An open directory that files queued for reading are opened from: a path
// is looked up once, not once a file. Closed when its last file is read.
struct Directory {
  int fd = -1;
  std::string path;
  Directory(int descriptor, std::string p);
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
};
using DirectoryRef = std::shared_ptr<const Directory>;

// Directories held open at once, at most: a walk can outrun the readers by
// a thousand files, each perhaps in a directory of its own.
inline constexpr std::size_t kMaxHeldDirectories = 64;

// A descriptor of its own for the open directory `fd`, or null when holding
// one more would eat into the descriptors that reading needs (the caller
// then opens its files by path).
DirectoryRef holdDirectory(int fd, const std::string& path);
// How many directories may be held at once from now on: the reader shares
// out the descriptors that are really free.
void setHeldDirectoryLimit(long limit);

enum class EntryKind { other, file, directory };

struct DirectoryEntry {
  std::string name;
  EntryKind kind;  // what a symbolic link names; a loop of links is "other"
};

// The visible entries of a directory (no names starting with a dot), by name.
std::vector<DirectoryEntry> listDirectory(const std::string& path);

bool isIcsName(std::string_view name);

}  // namespace calpeek::ical
