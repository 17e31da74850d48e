// Writing the largest reply there is: 300 records.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/common.h"
#include "reply/emit.h"

namespace calpeek::bench {
namespace {

// Builds 300 records that differ by index. The start hour is i % 24, zero-padded: i = 5 gives
// "T05:00:00Z" and i = 29 gives "T05:00:00Z" again. The id joins a fixed prefix, the twelve-digit
// number 100000000000 + i and the start. Each seventh record (i % 7 == 0) gets the accented,
// quoted title instead of the numbered one. Two in three get a link, and odd ones get a two-line
// location.
ReplyMap fullReply() {
  ReplyArray records;
  for (int i = 0; i < 300; ++i) {
    ReplyMap record;
    const std::string start = "2024-06-03T" + std::string(i % 24 < 10 ? "0" : "") + std::to_string(i % 24) + ":00:00Z";
    record.set("id", "F3B1C9D2-7A4E-4B8F-9C0D-" + std::to_string(100000000000 + i) + "|" + start);
    record.set("title", i % 7 ? "Design review #" + std::to_string(i) : "Caf\xc3\xa9 \"Planung\" / Q3");
    record.set("start", start);
    record.set("end", start);
    record.set("calendar", i % 2 ? "Work" : "Personal");
    record.set("color", "#1e90ff");
    if (i % 3) record.set("link", "https://us02web.zoom.us/j/8123456789?pwd=QWxsIHdvcmsgYW5kIG5vIHBsYXk");
    if (i % 2) record.set("location", "Room " + std::to_string(i % 40) + "\nBuilding B");
    records.push_back(std::move(record));
  }
  return ReplyMap{}.set("status", "authorized").set("events", std::move(records));
}

// The reply is built once, outside the timed loop, so only serialize is measured. bytes keeps the
// size of the last text, and the throughput is iterations times that size.
void BM_Serialize300(benchmark::State& state) {
  const ReplyMap reply = fullReply();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = serialize(reply);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Serialize300)->Unit(benchmark::kMicrosecond);

void BM_Emit300(benchmark::State& state) {
  const ReplyMap reply = fullReply();
  // Opened once before timing and closed after, so each iteration pays for emit's write to a
  // descriptor but not for any storage.
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) emit(reply, fd);
  close(fd);
}
BENCHMARK(BM_Emit300)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace calpeek::bench
