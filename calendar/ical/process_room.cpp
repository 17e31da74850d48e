// Counting the descriptors and address space a process has left.
#include "calendar/ical/process_room.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace calpeek::ical {

namespace {

// What the process is taken to use when /proc cannot say.
constexpr std::size_t kAssumedUse = 32u << 20;
// Without /proc, descriptors are counted one number at a time up to here;
// above, the limit is taken to leave plenty.
constexpr rlim_t kProbedDescriptors = 4096;

// Open descriptors, as /proc lists them (one more while it is read); all of
// them when not one is left to read it with.
std::optional<std::size_t> openDescriptors(std::size_t limit) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir && (errno == EMFILE || errno == ENFILE)) return limit;
  if (!dir) return std::nullopt;
  std::size_t open = 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++open;
  closedir(dir);
  return open > 0 ? open - 1 : 0;
}

// A host may leave most of them open for us.
std::size_t freeDescriptors() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  const std::size_t limit = r.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(r.rlim_cur);
  if (const auto open = openDescriptors(limit)) return limit > *open ? limit - *open : 0;
  if (limit > kProbedDescriptors) return kProbedDescriptors;
  // One poll over every number tells which are open.
  std::vector<pollfd> all(limit);
  for (std::size_t fd = 0; fd < all.size(); ++fd) all[fd] = {static_cast<int>(fd), 0, 0};
  if (poll(all.data(), all.size(), 0) < 0) return 0;
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [](const pollfd& p) { return p.revents & POLLNVAL; }));
}

// Pages of the whole address space and of data and stack, as /proc says.
bool addressSpaceInUse(std::size_t& all, std::size_t& data) {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[256];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  unsigned long size = 0, resident = 0, shared = 0, code = 0, library = 0, dataPages = 0;
  if (std::sscanf(text, "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared, &code, &library, &dataPages) != 6)
    return false;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  all = size * page;
  data = dataPages * page;
  return true;
}

std::optional<std::size_t> addressSpaceLeft() {
  rlimit as{}, data{};
  const bool limitsAll = getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
  const bool limitsData = getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY;
  if (!limitsAll && !limitsData) return std::nullopt;
  std::size_t usedAll = kAssumedUse, usedData = kAssumedUse;
  addressSpaceInUse(usedAll, usedData);
  std::size_t left = static_cast<std::size_t>(-1);
  if (limitsAll) left = std::min(left, as.rlim_cur > usedAll ? static_cast<std::size_t>(as.rlim_cur) - usedAll : 0);
  if (limitsData)
    left = std::min(left, data.rlim_cur > usedData ? static_cast<std::size_t>(data.rlim_cur) - usedData : 0);
  return left;
}

}  // namespace

ProcessRoom processRoom() { return {freeDescriptors(), addressSpaceLeft()}; }

bool addressSpaceFor(std::size_t bytes) {
  void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

}  // namespace calpeek::ical
