// Reading files and directories the way the store needs: whole, without
// blocking, and without following anything into a loop.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calpeek::ical {

enum class ReadStatus { ok, cannotOpen, notAFile, tooLarge };

// Reads a regular file of at most `limit` bytes whole; never blocks on a pipe
// or device. Anything else is not read. `name` is taken from `directory`, a
// descriptor or AT_FDCWD.
ReadStatus readFileAt(int directory, const char* name, off_t limit, std::string& out);
inline ReadStatus readFile(const std::string& path, off_t limit, std::string& out) {
  return readFileAt(AT_FDCWD, path.c_str(), limit, out);
}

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

// A descriptor of its own for the open directory `fd`, or null when holding
// one more would eat into the descriptors that reading needs (the caller
// then opens its files by path).
DirectoryRef holdDirectory(int fd, const std::string& path);

enum class EntryKind { other, file, directory };

struct DirectoryEntry {
  std::string name;
  EntryKind kind;  // what a symbolic link names; a loop of links is "other"
};

// The visible entries of a directory (no names starting with a dot), by name.
std::vector<DirectoryEntry> listDirectory(const std::string& path);

bool isIcsName(std::string_view name);

}  // namespace calpeek::ical
