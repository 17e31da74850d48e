// Runs the built binary as a separate process, as a host would.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The process environment, copied so the child gets ours plus the extra entries.
extern char** environ;

namespace calpeek::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when it did not exit normally
  int signal = 0;
  std::string out;
  std::string err;
};

// The child's stdout is either our pipe, closed, /dev/full so every write fails, or a pipe whose
// read end we close before spawning.
enum class Stdout { pipe, closed, devFull, readerGone };

struct ProcessOptions {
  std::vector<std::string> args;    // after the program path
  std::vector<std::string> env;     // NAME=value, added to ours
  Stdout stdoutMode = Stdout::pipe;
  std::vector<std::string> prefix;  // a command that runs the binary, e.g. setpriv ...
};

// Reads until end of file or an error other than EINTR, then closes fd. End of file comes only
// once every write end is closed.
inline std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  return text;
}

inline ProcessResult runBinary(const ProcessOptions& options) {
  const char* binary = CALPEEK_BINARY;
  // The spawned program is the prefix's first word, or the binary when there is no prefix.
  std::vector<std::string> argv = options.prefix;
  argv.emplace_back(binary);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<char*> argvPointers;
  // The pointers point into argv's strings, which live until this function returns.
  for (auto& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> envPointers;
  for (auto& e : env) envPointers.push_back(e.data());
  envPointers.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the originals out of the child, while the dup2 copies onto 1 and 2 are made
  // without that flag. A failed pipe returns exitStatus -1.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (options.stdoutMode) {
    case Stdout::pipe:
    case Stdout::readerGone:
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
      break;
    case Stdout::closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case Stdout::devFull:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // Closing the read end before spawning leaves the child writing to a pipe with no reader.
  if (options.stdoutMode == Stdout::readerGone) close(outPipe[0]);

  pid_t pid = 0;
  const std::string program = argv.front();
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                                   envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // Our copies of the write ends must close, or the drains below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  ProcessResult result;
  if (spawned != 0) {
    if (options.stdoutMode != Stdout::readerGone) close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  // stderr is drained on a second thread while stdout is drained here, so neither full pipe can
  // block the child.
  std::thread errReader([&] { result.err = drain(errPipe[0]); });
  if (options.stdoutMode != Stdout::readerGone) result.out = drain(outPipe[0]);
  errReader.join();
  int status = 0;
  // Retries only when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// The common form: arguments, extra environment and a stdout mode, with no prefix command.
inline ProcessResult runBinary(std::vector<std::string> args, std::vector<std::string> env,
                               Stdout stdoutMode = Stdout::pipe) {
  ProcessOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  options.stdoutMode = stdoutMode;
  return runBinary(options);
}

}  // namespace calpeek::testing
