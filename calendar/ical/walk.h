// Finding the calendars under the roots: directories of .ics files at any
// depth (the vdir layout vdirsyncer and khal keep, several accounts deep)
// and single .ics files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ical/files.h"
#include "calendar/ical/notes.h"

namespace calpeek::ical {

// How deep below a root calendars are looked for, how many directories one
// query may visit and for how long, whatever the tree holds: a link to the
// whole file system costs a bounded walk. Each bound that cuts the walk says
// so in a note.
inline constexpr int kMaxDepth = 8;
inline constexpr std::size_t kMaxDirectories = 100000;
inline constexpr std::chrono::milliseconds kMaxWalkTime{5000};

struct WalkLimits {
  int maxDepth = kMaxDepth;
  std::size_t maxDirectories = kMaxDirectories;
  std::chrono::milliseconds time = kMaxWalkTime;
};

struct CalendarSource {
  std::string path;  // the directory, or the file of a calendar of one file
  bool isFile = false;
  std::string name;  // the directory's name, or the file's without .ics
};

// Told of every calendar and file as the walk finds them: files stream to
// readers while the walk goes on. Calendars come in a fixed order, their
// files in the directory's own order.
class CalendarSink {
 public:
  virtual ~CalendarSink() = default;
  // The calendar's number: its place in the order calendars were found.
  virtual void calendar(std::uint32_t number, CalendarSource source) = 0;
  // A file of the calendar, `name` in `directory`; without a directory,
  // `name` is the file's whole path. `visit` numbers the directories in the
  // walk's order (roots in their order, a directory before its
  // subdirectories, those by name); a root that is a file is a visit of its
  // own. `indirect`: reached through a symbolic link, or named as a root,
  // so that another path may lead to the same file.
  virtual void file(std::uint32_t calendar, const DirectoryRef& directory, std::string_view name,
                    std::uint32_t visit, bool indirect) = 0;
  // Something the walk could not look into, or a bound that cut it.
  virtual void note(std::string_view /*path*/, Reason /*reason*/, std::string /*detail*/) {}
  // No descriptor was free for a directory: the sink gives back what it
  // holds before the walk tries once more.
  virtual void needDescriptors() {}
};

// Every calendar under the roots, in the roots' order, each directory once
// however many links lead to it. File systems of the kernel's own (proc,
// sysfs, devtmpfs and their kind) are not walked into.
void walkCalendars(const std::vector<std::filesystem::path>& roots, CalendarSink& sink,
                   const WalkLimits& limits = {});

// The first line of a directory calendar's displayname file and its color
// file's colour, read when they are needed.
std::optional<std::string> displayNameOf(const std::string& directory);
std::optional<std::vector<double>> colorOf(const std::string& directory);

// notDetermined when no root exists, denied when roots exist and none can
// be read, full access otherwise.
std::int64_t rootsAuthorization(const std::vector<std::filesystem::path>& roots);

}  // namespace calpeek::ical
