// Calendar files made to cost their reader as much as they can: components
// nested without end, rules that expand for hours, zones with millennia of
// changes, texts of hundreds of megabytes. Built by code, so that no large
// file is kept with the sources; the fault tests read each beside a good
// file, the benchmarks time them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calpeek::testing {

struct HostileShape {
  const char* name;
  // The file's text for `now` (seconds since 1970). What it lists of the next
  // 24 hours starts 23 hours from now, after what others list.
  std::string (*text)(std::int64_t now);
  // Hundreds of megabytes: read on its own, not beside the others.
  bool huge = false;
  // The window, in hours, where it costs most; 24 when null.
  const char* hours = nullptr;
};

const std::vector<HostileShape>& hostileShapes();

// "20260603T090000Z".
std::string icalUtcTime(std::int64_t seconds);

}  // namespace calpeek::testing
