// Time and peak memory of `calpeek events` on each hostile calendar file
// (tests/support/hostile_calendars.h), beside a file with one good event.
//   calpeek_hostile_bench [--binary PATH] [--hours H] [--write DIR] [NAME...]
// --write leaves each chosen shape in DIR/NAME/ to be read by hand
// (calpeek-doctor) instead of timing it.
// A file of 1 MB or less should take about a second and 100 MB at most,
// whatever it holds; larger ones memory in proportion to their size. Each
// run has a limit of 300 seconds.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/hostile_calendars.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using calpeek::testing::HostileShape;

struct Run {
  double seconds = 0;
  long peakKilobytes = 0;
  int status = -1;  // exit status, or 128 + signal
  std::string out;
};

Run run(const std::string& binary, const std::string& hours, const fs::path& root) {
  Run r;
  int out[2];
  if (pipe(out) != 0) return r;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("CALPEEK_CALENDARS", root.c_str(), 1);
    alarm(300);
    execl(binary.c_str(), binary.c_str(), "events", hours.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    if (r.out.size() < (1u << 20)) r.out.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakKilobytes = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = CALPEEK_BINARY;
  std::string hours;  // each shape's own, unless given
  std::vector<std::string> names;
  std::string writeTo;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--binary") && i + 1 < argc) binary = argv[++i];
    else if (!std::strcmp(argv[i], "--write") && i + 1 < argc) writeTo = argv[++i];
    else if (!std::strcmp(argv[i], "--hours") && i + 1 < argc) hours = argv[++i];
    else names.emplace_back(argv[i]);
  }
  const std::int64_t now = std::time(nullptr) / 60 * 60;
  if (writeTo.empty())
    std::printf("%-38s %10s %9s %11s %6s  %s\n", "shape", "file", "seconds", "peak RSS", "exit", "good event listed");
  for (const HostileShape& shape : calpeek::testing::hostileShapes()) {
    if (!names.empty() && std::find(names.begin(), names.end(), shape.name) == names.end()) continue;
    calpeek::testing::ScratchDir scratch("calpeek-hostile-bench");
    const std::string text = shape.text(now);
    const std::string good = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:good@calpeek.test\r\nDTSTART:" +
                             calpeek::testing::icalUtcTime(now + 1800) +
                             "\r\nDURATION:PT1H\r\nSUMMARY:Good\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    if (!writeTo.empty()) {
      const fs::path dir = fs::path(writeTo) / shape.name;
      fs::create_directories(dir);
      for (const auto& [name, content] : {std::pair{"hostile.ics", &text}, std::pair{"good.ics", &good}}) {
        std::FILE* f = std::fopen((dir / name).c_str(), "wb");
        if (f) {
          std::fwrite(content->data(), 1, content->size(), f);
          std::fclose(f);
        }
      }
      std::printf("wrote %s\n", dir.c_str());
      continue;
    }
    scratch.write("calendars/hostile.ics", text);
    scratch.write("calendars/good.ics", good);
    const Run r = run(binary, !hours.empty() ? hours : shape.hours ? shape.hours : "24", scratch.path("calendars"));
    const bool listed = r.out.find("\"title\":\"Good\"") != std::string::npos;
    std::printf("%-38s %8.1f MB %9.2f %7.1f MiB %6d  %s\n", shape.name, text.size() / 1e6, r.seconds,
                r.peakKilobytes / 1024.0, r.status, listed ? "yes" : "NO");
    std::fflush(stdout);
  }
  return 0;
}
