// The iCalendar store on arbitrary file contents: no crash, no hang and
// bounded memory (run.sh gives libFuzzer a time and memory limit per input),
// and what it reads keeps its own promises all the way to one JSON line.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "calendar/ical/ical_file.h"
#include "calendar/ical/ical_store.h"
#include "calendar/ical/parse.h"
#include "calendar/ical/prescan.h"
#include "events/link.h"
#include "events/listing.h"
#include "reply/emit.h"
#include "tests/support/scratch_dir.h"

namespace {

// 2024-06-03T08:00:00Z, near the seeds' events.
constexpr calpeek::Instant kNow = 1717401600;

constexpr double kHoursChoices[] = {24, 0, 1.5, 1e6, -1, std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), 1e308};

void check(bool condition) {
  if (!condition) std::abort();
}

const calpeek::LinkPattern& pattern() {
  static const auto compiled = calpeek::compileLinkPattern();
  return *compiled;
}

calpeek::testing::ScratchDir& scratch() {
  static calpeek::testing::ScratchDir dir("calpeek-fuzz-ical");
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The store points standard error at /dev/null while it reads; sanitizer
  // reports must still be seen.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(dup(STDERR_FILENO))));
  check(scratch().ok());
  calpeek::ical::prepareLibical();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const double hours = kHoursChoices[input.ConsumeIntegralInRange<std::size_t>(
      0, std::size(kHoursChoices) - 1)];
  const std::string text = input.ConsumeRemainingBytesAsString();

  // The reader alone: occurrences overlap the window, in order of start.
  const calpeek::ical::Window window{kNow - 3600, kNow + 86400};
  const auto contents = calpeek::ical::readCalendarText(text.c_str(), window);
  for (std::size_t i = 0; i < contents.occurrences.size(); ++i) {
    const auto& o = contents.occurrences[i];
    check(std::isfinite(o.start) && std::isfinite(o.end) && o.end >= o.start);
    check(o.start < window.end && (o.end > window.start || (o.end == o.start && o.start >= window.start)));
    check(o.texts != nullptr);
    if (i) check(contents.occurrences[i - 1].start <= o.start);
  }

  // A file the pre-scan skips holds nothing in the window, and the UIDs it
  // names are the parse's.
  const auto scan = calpeek::ical::prescan(text, window);
  if (scan.skip) {
    check(contents.occurrences.empty());
    std::set<std::string> scanned(scan.uids.begin(), scan.uids.end());
    std::set<std::string> parsed(contents.uids.begin(), contents.uids.end());
    check(scanned == parsed);
  }

  // The whole way: the file as a calendar of its own, listed and written.
  scratch().write("fuzz.ics", text);
  calpeek::IcalStore store(scratch().path());
  const calpeek::ReplyMap reply =
      calpeek::eventsReply(store, pattern(), hours, [] { return kNow; });
  const std::string line = calpeek::serialize(reply);
  const auto parsed = nlohmann::json::parse(line, nullptr, false);
  check(!parsed.is_discarded());
  check(parsed.value("status", "") == "authorized");
  check(parsed["events"].is_array() && parsed["events"].size() <= calpeek::kEventCap);
  return 0;
}
