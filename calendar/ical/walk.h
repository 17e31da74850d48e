// Finding the calendars under the roots: directories of .ics files at any
// depth (the vdir layout vdirsyncer and khal keep, several accounts deep)
// and single .ics files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace calpeek::ical {

// How deep below a root calendars are looked for, and how many directories
// one query may visit, whatever the tree holds.
inline constexpr int kMaxDepth = 8;
inline constexpr std::size_t kMaxDirectories = 10000;

struct CalendarSource {
  std::string path;  // the directory, or the file of a calendar of one file
  bool isFile = false;
  std::string name;  // the directory's name, or the file's without .ics
  std::optional<std::string> displayName;  // first line of the directory's displayname
  std::optional<std::vector<double>> color;  // from the directory's color file
  std::vector<std::string> files;  // paths of its .ics files, by name
};

// Every calendar under the roots, in the roots' order, each directory once
// however many links lead to it.
std::vector<CalendarSource> findCalendars(const std::vector<std::filesystem::path>& roots);

// notDetermined when no root exists, denied when roots exist and none can
// be read, full access otherwise.
std::int64_t rootsAuthorization(const std::vector<std::filesystem::path>& roots);

}  // namespace calpeek::ical
