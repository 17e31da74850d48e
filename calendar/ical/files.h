// Reading files and directories the way the store needs: whole, without
// blocking, and without following anything into a loop.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace calpeek::ical {

enum class ReadStatus { ok, cannotOpen, notAFile, tooLarge };

// Reads a regular file of at most `limit` bytes whole; never blocks on a pipe
// or device. Anything else is not read.
ReadStatus readFile(const std::string& path, off_t limit, std::string& out);

enum class EntryKind { other, file, directory };

struct DirectoryEntry {
  std::string name;
  EntryKind kind;  // what a symbolic link names; a loop of links is "other"
};

// The visible entries of a directory (no names starting with a dot), by name.
std::vector<DirectoryEntry> listDirectory(const std::string& path);

bool isIcsName(std::string_view name);

}  // namespace calpeek::ical
