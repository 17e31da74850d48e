/*
 * Runs a helper program with its standard output on a pipe and hands the bytes to a caller's sink.
 * Reading stops when the helper closes the pipe, when the sink declines more, or when a
 * steady-clock deadline passes. spawn sets up the child's descriptors and signal state through
 * posix_spawn. runHelper owns both pipe ends through Fd and then polls and reads against the time
 * left. However the loop ends, the child is killed and reaped before the outcome is returned.
 */
#include "calendar/eds/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace calpeek::eds {

namespace {

// Owns one descriptor and closes it on destruction or reset; -1 means none, and copying is deleted
// so that no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Returns the child's pid, or -1 if setup or posix_spawn fails; `output` becomes the child's
// standard output. args only points into argv's strings, so argv must stay unchanged during the
// call.
pid_t spawn(const std::vector<std::string>& argv, int output) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // calpeek ignores SIGPIPE; the helper should die of it if calpeek goes away.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags, the default-signal set and the empty mask built above would not be
  // applied to the child.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // args[0] is taken as a path, because posix_spawn does not search PATH.
  if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

}  // namespace

HelperEnd runHelper(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                    const std::function<bool(std::string_view)>& sink) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed before the pipe and spawn, so their time counts against it too.
  const auto until = Clock::now() + deadline;
  if (argv.empty()) return HelperEnd::cannotStart;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return HelperEnd::cannotStart;
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  const pid_t pid = spawn(argv, writeEnd.get());
  // The parent's copy of the write end must be closed here, or read would never see end of file
  // after the child closes its own copy.
  writeEnd.reset();
  if (pid < 0) return HelperEnd::cannotStart;

  // The result stays killed when the loop ends on the deadline or on a poll error.
  HelperEnd end = HelperEnd::killed;
  char buffer[65536];
  for (;;) {
    // The time left is recomputed on each pass: with a 2000 ms deadline and 1500 ms already spent,
    // poll waits at most 500 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{readEnd.get(), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      end = HelperEnd::exited;
      break;
    }
    if (!sink(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      end = HelperEnd::exited;
      break;
    }
  }
  // Whatever it still does after its answer (or instead of one) is of no use.
  kill(pid, SIGKILL);
  // Retries on EINTR so that the child is reaped before returning.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return end;
}

}  // namespace calpeek::eds
