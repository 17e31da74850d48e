// calpeek's two readers of iCalendar on the same text: wherever its own
// reader takes a file, it gives what libical's path gives, occurrence for
// occurrence, text for text, note for note.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "calendar/ical/fast/fast_file.h"
#include "calendar/ical/ical_file.h"
#include "calendar/ical/parse.h"
#include "tests/support/contents_text.h"

namespace {

// 2024-06-03T08:00:00Z, near the seeds' events.
constexpr double kNow = 1717401600;
constexpr double kHoursChoices[] = {24, 0.5, 720, 8760, 35064};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  calpeek::ical::prepareLibical();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const double hours = kHoursChoices[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kHoursChoices) - 1)];
  const std::string text = input.ConsumeRemainingBytesAsString();
  const calpeek::ical::Window window{kNow - 3600, kNow + hours * 3600};
  // Each reader with a budget of its own, as alike as the file's.
  calpeek::ical::QueryBudget fastQuery, libicalQuery;
  calpeek::ical::Budget fastBudget(text.size(), fastQuery), libicalBudget(text.size(), libicalQuery);
  const auto fast = calpeek::ical::fast::readFast(text.c_str(), window, fastBudget);
  if (!fast) return 0;
  const auto libical =
      calpeek::ical::readCalendarText(text.c_str(), window, libicalBudget, calpeek::ical::Engine::libical);
  const std::string a = calpeek::testing::contentsText(*fast);
  const std::string b = calpeek::testing::contentsText(libical);
  if (a != b) {
    std::fprintf(stderr, "the readers differ\n--- calpeek's\n%s--- libical's\n%s", a.c_str(), b.c_str());
    std::abort();
  }
  return 0;
}
