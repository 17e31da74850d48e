// Any bytes given as a zone file, or as the TZ string of its footer, are read
// without a fault; what parses answers offsets within the range TZif allows.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calendar/ical/tzif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::int64_t kInstants[] = {INT64_MIN, -62135596800, -1, 0, 1700000000, 253402300799, INT64_MAX};
  auto check = [](std::int32_t offset) {
    if (offset < -93599 || offset > 93599) std::abort();
  };
  if (const auto zone = calpeek::ical::TzifZone::parse(bytes))
    for (std::int64_t t : kInstants) check(zone->offsetAt(t));
  if (const auto rule = calpeek::ical::PosixRule::parse(bytes))
    for (std::int64_t t : kInstants) check(rule->offsetAt(t));
  return 0;
}
