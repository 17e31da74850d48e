// Finding the calendars under the roots: directories of .ics files at any
// depth (the vdir layout vdirsyncer and khal keep, several accounts deep)
// and single .ics files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ical/files.h"

namespace calpeek::ical {

// How deep below a root calendars are looked for, and how many directories
// one query may visit, whatever the tree holds.
inline constexpr int kMaxDepth = 8;
inline constexpr std::size_t kMaxDirectories = 10000;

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
  // `name` is the file's whole path.
  virtual void file(std::uint32_t calendar, const DirectoryRef& directory, std::string_view name) = 0;
  // A directory it could not look into.
  virtual void unreadable(std::string_view /*path*/, int /*error*/) {}
};

// Every calendar under the roots, in the roots' order, each directory once
// however many links lead to it.
void walkCalendars(const std::vector<std::filesystem::path>& roots, CalendarSink& sink);

// The first line of a directory calendar's displayname file and its color
// file's colour, read when they are needed.
std::optional<std::string> displayNameOf(const std::string& directory);
std::optional<std::vector<double>> colorOf(const std::string& directory);

// notDetermined when no root exists, denied when roots exist and none can
// be read, full access otherwise.
std::int64_t rootsAuthorization(const std::vector<std::filesystem::path>& roots);

}  // namespace calpeek::ical
