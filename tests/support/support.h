// Small helpers shared by the tests.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/memory_store.h"
#include "events/link.h"

namespace calpeek::testing {

// Everything `write` wrote to the descriptor it was given.
inline std::string captureOutput(const std::function<void(int fd)>& write) {
#ifdef __linux__
  const int fd = memfd_create("calpeek-test-output", MFD_CLOEXEC);
#else
  char path[] = "/tmp/calpeek-test-output-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) unlink(path);
#endif
  if (fd < 0) return "<no memfd>";
  write(fd);
  std::string out;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

// The pattern is compiled once for the whole test binary, as in the tool.
inline const LinkPattern& linkPattern() {
  static const auto pattern = compileLinkPattern();
  return *pattern;
}

inline std::shared_ptr<MemoryCalendar> makeCalendar(std::optional<std::string> title = "Work",
                                                    std::optional<std::vector<double>> components = std::nullopt) {
  auto calendar = std::make_shared<MemoryCalendar>();
  calendar->titleText = std::move(title);
  calendar->components = std::move(components);
  return calendar;
}

}  // namespace calpeek::testing
