// The listing pipeline on the in-memory store, and the bare sort it is held to.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "bench/common.h"
#include "tests/support/memory_store.h"
#include "events/link.h"
#include "events/listing.h"
#include "reply/emit.h"

namespace calpeek::bench {
namespace {

const LinkPattern& linkPattern() {
  static const auto pattern = compileLinkPattern();
  return *pattern;
}

struct Fixture {
  MemoryStore store;
  std::vector<Instant> starts;  // in the store's order
};

// A quarter all-day, a quarter already ended, the rest ahead; all inside the
// window, so the store hands every one to the listing.
std::unique_ptr<Fixture> makeFixture(std::size_t count) {
  auto fixture = std::make_unique<Fixture>();
  fixture->store.authorizationCode = authorization::kFullAccess;
  std::vector<std::shared_ptr<MemoryCalendar>> calendars;
  const char* const names[] = {"Work", "Personal", "Team"};
  for (int i = 0; i < 3; ++i) {
    auto calendar = std::make_shared<MemoryCalendar>();
    calendar->titleText = names[i];
    calendar->components = std::vector<double>{0.1 * i, 0.5, 0.9, 1.0};
    calendars.push_back(std::move(calendar));
  }
  // Notes vary by seed; a handful of distinct texts keeps set-up quick while
  // every event still owns its 2 KB.
  std::vector<std::string> notes;
  for (std::uint64_t s = 0; s < 16; ++s) notes.push_back(htmlNotes(2048, true, 1000 + s));

  SplitMix random(42);
  fixture->store.events.reserve(count);
  fixture->starts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto kind = random.below(4);
    Instant start, end;
    bool allDay = false;
    if (kind == 0) {  // all-day, today
      start = kBenchNow - 9 * 3600;
      end = start + 86400;
      allDay = true;
    } else if (kind == 1) {  // ended within the last hour
      end = kBenchNow - static_cast<double>(random.below(3600));
      start = end - 1800;
    } else {  // ahead, minute-aligned with many ties
      start = kBenchNow - 3600 + 60.0 * static_cast<double>(random.below(25 * 60));
      end = start + 1800 + 900.0 * static_cast<double>(random.below(4));
    }
    auto event = makeMemoryEvent("F3B1C9D2-7A4E-4B8F-9C0D-" + std::to_string(100000000000 + i), start, end,
                                 calendars[i % 3]);
    event->allDay = allDay;
    event->titleText = "Design review #" + std::to_string(i);
    event->notesText = notes[i % notes.size()];
    if (i % 2) event->locationText = "Room " + std::to_string(i % 40);
    if (i % 5 == 0) event->url = "https://example.com/events/" + std::to_string(i);
    fixture->store.events.push_back(std::move(event));
    fixture->starts.push_back(start);
  }
  return fixture;
}

Fixture& fixture(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> fixtures;
  auto& slot = fixtures[count];
  if (!slot) slot = makeFixture(count);
  return *slot;
}

int devNull() {
  static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// Query, filter, sort, records and the JSON line: what `calpeek events`
// does after the store is read.
void BM_ListingPipeline(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  const Clock clock = [] { return kBenchNow; };
  for (auto _ : state) emit(eventsReply(f.store, linkPattern(), 24, clock), devNull());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListingPipeline)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The reference: the same start instants, copied and stable-sorted.
void BM_StableSortStarts(benchmark::State& state) {
  const auto& starts = fixture(static_cast<std::size_t>(state.range(0))).starts;
  std::vector<Instant> work;
  for (auto _ : state) {
    state.PauseTiming();
    work = starts;
    state.ResumeTiming();
    std::stable_sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StableSortStarts)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace calpeek::bench
