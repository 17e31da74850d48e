// Reads every .ics file under the paths given with both of calpeek's readers
// (libical's path and its own) over several windows and says where they
// differ, and which files its own reader leaves to libical.
//
//   calpeek_engine_compare [--now EPOCH] [--hours H,H...] [--declined] [--quiet] PATH...
//
// Windows: from an hour before now to H hours after (24, 720, 8760 and
// 35064 unless given), and around each file's earliest DTSTART. Exits 1 when
// any read differs.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/ical/fast/fast_file.h"
#include "calendar/ical/ical_file.h"
#include "calendar/ical/parse.h"
#include "tests/support/contents_text.h"

namespace {

using calpeek::ical::Engine;
using calpeek::ical::Window;

// The earliest DTSTART of a VEVENT, read roughly, as seconds (UTC).
std::optional<double> earliestStart(const std::string& text) {
  // Scans line by line and skips VTIMEZONE blocks, so a zone's own DTSTART lines never count. It
  // takes only the eight characters after the first colon as YYYYMMDD and ignores the time of day
  // and any TZID. For example, "DTSTART;TZID=X:YYYYMMDDT090000" counts as midnight UTC of that
  // day.
  std::optional<double> best;
  std::istringstream lines(text);
  std::string line;
  bool inZone = false;
  while (std::getline(lines, line)) {
    if (line.rfind("BEGIN:VTIMEZONE", 0) == 0) inZone = true;
    if (line.rfind("END:VTIMEZONE", 0) == 0) inZone = false;
    if (inZone || line.rfind("DTSTART", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    // At least eight characters must follow the colon for the date to be read.
    if (colon == std::string::npos || line.size() < colon + 9) continue;
    std::tm tm{};
    if (!strptime(line.substr(colon + 1, 8).c_str(), "%Y%m%d", &tm)) continue;
    const double t = static_cast<double>(timegm(&tm));
    // Only years 1971 (tm_year 71) through 2200 (tm_year 300) are kept; other years are skipped.
    if (tm.tm_year < 71 || tm.tm_year > 300) continue;
    if (!best || t < *best) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  double now = static_cast<double>(std::time(nullptr));
  std::vector<double> hours = {24, 720, 8760, 35064};
  bool listDeclined = false;
  bool quiet = false;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --now and --hours take the next argument only when there is one. As the last argument,
    // either flag falls through to the final branch and is taken as a path.
    if (arg == "--now" && i + 1 < argc) {
      now = std::atof(argv[++i]);
    } else if (arg == "--hours" && i + 1 < argc) {
      hours.clear();
      std::istringstream list(argv[++i]);
      // A given list replaces the four defaults. An entry that is not a number reads as 0, which
      // gives a window of only the hour before now.
      for (std::string h; std::getline(list, h, ',');) hours.push_back(std::atof(h.c_str()));
    } else if (arg == "--declined") {
      listDeclined = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      paths.emplace_back(arg);
    }
  }
  std::vector<std::filesystem::path> files;
  for (const auto& path : paths) {
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        if (entry.is_regular_file() && entry.path().extension() == ".ics") files.push_back(entry.path());
    } else {
      files.push_back(path);
    }
  }
  // Sorted so that files are read, and reported, in the same order on every run.
  std::sort(files.begin(), files.end());
  // Called once, before any file is read.
  calpeek::ical::prepareLibical();

  std::size_t declined = 0, differing = 0, reads = 0;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Window> windows;
    // Each window starts an hour before now and is capped at four years, 4 × 365.25 × 86400 =
    // 126,230,400 s. The default 35064 hours is 35064 × 3600 = 126,230,400 s, which lands exactly
    // on the cap.
    for (double h : hours) windows.push_back({now - 3600, now + std::min(h * 3600, 4 * 365.25 * 86400)});
    if (const auto start = earliestStart(text))
      for (double at : {*start - 3 * 86400, *start + 3600, *start + 40 * 86400}) windows.push_back({at - 3600, at + 720 * 3600});
    bool fileDeclined = false;
    for (const Window& w : windows) {
      ++reads;
      // The reference read forces libical.
      const auto libical = calpeek::testing::contentsText(calpeek::ical::readCalendarText(text.c_str(), w, Engine::libical));
      calpeek::ical::QueryBudget query;
      calpeek::ical::Budget budget(text.size(), query);
      // The fast reader is called with a fresh budget only to learn whether it declines this
      // window. Its contents are not compared; the automatic read below is.
      const auto fast = calpeek::ical::fast::readFast(text.c_str(), w, budget);
      if (!fast) fileDeclined = true;
      const auto automatic = calpeek::testing::contentsText(calpeek::ical::readCalendarText(text.c_str(), w));
      if (automatic != libical) {
        ++differing;
        if (!quiet) {
          // Each side is cut to 3000 characters so that one large file cannot flood the output.
          std::printf("DIFFERS %s window %.0f..%.0f\n--- libical\n%s--- fast\n%s", file.c_str(), w.start, w.end,
                      libical.substr(0, 3000).c_str(), automatic.substr(0, 3000).c_str());
        }
      }
    }
    // A file counts once as declined if any of its windows was declined.
    if (fileDeclined) {
      ++declined;
      if (listDeclined) std::printf("declined %s\n", file.c_str());
    }
  }
  std::printf("%zu files, %zu read by libical alone, %zu reads, %zu differing\n", files.size(), declined, reads,
              differing);
  // Exits 1 when any read differed, and 0 otherwise.
  return differing ? 1 : 0;
}
