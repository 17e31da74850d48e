// calpeek-eds's records as calpeek reads them, from any bytes in any pieces:
// whatever is read as records is written back to the same bytes it came as,
// and nothing is read past a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/eds/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces the bytes arrive in.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  calpeek::eds::RecordReader reader;
  std::vector<calpeek::eds::Fields> records;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    reader.feed(bytes.substr(at, piece));
    while (auto r = reader.next()) records.push_back(std::move(*r));
  }
  std::string written;
  for (const auto& r : records) calpeek::eds::appendRecord(written, r);
  // Records are read in the form they are written in, from the front.
  if (bytes.substr(0, written.size()) != written) std::abort();
  for (const auto& r : records)
    if (r.empty()) std::abort();
  return 0;
}
