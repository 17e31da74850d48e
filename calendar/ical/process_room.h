// What this process may still take of the descriptors and the address space
// it is allowed, read when a query starts, so that its threads, rings and
// buffers fit whatever limits a host runs it under.
#pragma once

#include <cstddef>
#include <optional>

namespace calpeek::ical {

struct ProcessRoom {
  // Descriptors not yet open (without /proc and under a large limit, only
  // a number large enough).
  std::size_t descriptors = 0;
  // Bytes of address space left under RLIMIT_AS and RLIMIT_DATA; none when
  // neither limits it.
  std::optional<std::size_t> addressSpace;
};

ProcessRoom processRoom();

// Whether `bytes` more of address space can be had now: mapped and let go.
bool addressSpaceFor(std::size_t bytes);

}  // namespace calpeek::ical
