// The iCalendar store's query on generated directories: the part of
// `calpeek events` that grows with the number of files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "calendar/ical/ical_store.h"
#include "events/link.h"
#include "events/listing.h"
#include "reply/emit.h"
#include "tests/support/scratch_dir.h"

namespace calpeek::bench {
namespace {

namespace fs = std::filesystem;

// One generated directory per size, shared by the benchmarks and removed at exit.
class Directories {
 public:
  const fs::path& get(int files) {
    auto& path = paths_[files];
    if (!path.empty()) return path;
    if (!scratch_.ok()) std::abort();
    path = scratch_.path(std::to_string(files));
    const std::string command = "python3 '" CALPEEK_MAKE_CALENDARS "' '" + path.string() + "' --files " +
                                std::to_string(files) + " --recurring " + std::to_string(files / 100) +
                                " --now " + std::to_string(static_cast<long long>(now())) + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "could not generate calendars: %s\n", command.c_str());
      std::abort();
    }
    return path;
  }
  // The generator places events around the real now, as the store is asked.
  static double now() {
    static const double at = systemNow();
    return at;
  }

 private:
  testing::ScratchDir scratch_{"calpeek-ical-bench"};
  std::map<int, fs::path> paths_;
};

Directories& directories() {
  static Directories instance;
  return instance;
}

void BM_IcalQuery(benchmark::State& state) {
  const auto& root = directories().get(static_cast<int>(state.range(0)));
  IcalStore store(root);
  const double now = Directories::now();
  std::size_t found = 0;
  for (auto _ : state) {
    auto predicate = store.predicateForEventsWithStartDate(now - 3600, now + 24 * 3600);
    auto events = store.eventsMatchingPredicate(*predicate);
    found = events.size();
    benchmark::DoNotOptimize(events.data());
  }
  state.counters["events"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IcalQuery)->ArgName("files")->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Query, listing and the JSON line, as `calpeek events 24` does after start-up.
void BM_IcalListing(benchmark::State& state) {
  const auto& root = directories().get(static_cast<int>(state.range(0)));
  IcalStore store(root);
  const auto pattern = compileLinkPattern();
  const double now = Directories::now();
  const Clock clock = [now] { return now; };
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) emit(eventsReply(store, *pattern, 24, clock), fd);
  close(fd);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IcalListing)->ArgName("files")->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace calpeek::bench
