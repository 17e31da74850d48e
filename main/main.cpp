#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "calendar/store.h"
#include "events/link.h"
#include "events/listing.h"
#include "main/dispatch.h"

namespace {

// A closed standard descriptor would be handed to the next file we open, and
// the reply could land in a calendar file; park it on /dev/null instead.
void reserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away, or an output file at its size limit, must cost
  // us the write, not the exit status.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  reserveStandardDescriptors();

  auto store = calpeek::makeSystemStore();
  const calpeek::LinkPattern linkPattern;
  const std::vector<std::string> args(argv, argv + argc);

  return calpeek::run(*store, linkPattern, args, calpeek::systemNow, STDOUT_FILENO);
}
