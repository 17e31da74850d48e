// The meeting-link search alone, on notes of growing size.
#include <benchmark/benchmark.h>

#include "bench/common.h"
#include "events/link.h"

namespace calpeek::bench {
namespace {

// Compiled on first use and then shared by every iteration and every argument pair.
const LinkPattern& linkPattern() {
  static const auto pattern = compileLinkPattern();
  return *pattern;
}

void BM_MeetingLink(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool withLink = state.range(1) != 0;
  // The fixed seed 7 keeps the notes identical across runs. withLink decides whether the tail
  // carries a joining link.
  const std::optional<std::string> notes = htmlNotes(size, withLink, 7);
  const std::optional<std::string> location = "Room 4";
  const std::optional<std::string> none;
  for (auto _ : state) {
    auto link = meetingLinkIn(none, location, notes, linkPattern());
    // Each iteration searches the same three inputs, and the run fails if the result disagrees
    // with withLink.
    if (link.has_value() != withLink) state.SkipWithError("link found where none is, or missed");
    benchmark::DoNotOptimize(link);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(notes->size()));
}
// Six runs: 100 B, 10 KiB and 1 MiB of notes, each with and without a link.
BENCHMARK(BM_MeetingLink)
    ->ArgNames({"bytes", "link"})
    ->ArgsProduct({{100, 10 * 1024, 1024 * 1024}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace calpeek::bench
