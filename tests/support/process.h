// Runs the built binary as a separate process, as a host would.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace calpeek::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when it did not exit normally
  int signal = 0;
  std::string out;
  std::string err;
};

enum class Stdout {
  pipe,          // read to the end
  closed,        // standard output closed
  devFull,       // every write fails with ENOSPC
  readerGone,    // a pipe whose reader closed before the start
  readerLeaves,  // the reader takes one byte and closes its end
  allClosed,     // standard input, output and error all closed
};

struct ProcessOptions {
  std::vector<std::string> args;    // after the program path
  std::vector<std::string> env;     // NAME=value, added to ours
  Stdout stdoutMode = Stdout::pipe;
  std::vector<std::string> prefix;  // a command that runs the binary, e.g. setpriv ...
};

// Reads until end of file, or until `limit` bytes when a reader that leaves
// early is wanted, then closes.
inline std::string drain(int fd, std::size_t limit = std::string::npos) {
  std::string text;
  char buffer[65536];
  while (text.size() < limit) {
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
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

// With CALPEEK_REPLY_DIR set, every whole reply of the binary goes into a file
// of its own there, to be checked against docs/reply.schema.json once the
// tests are done.
inline void keepReply(const std::vector<std::string>& command, const ProcessResult& result) {
  const char* dir = std::getenv("CALPEEK_REPLY_DIR");
  if (!dir || !*dir || result.exitStatus != 0) return;
  // The binary itself or a copy of it, run directly or through another command.
  const std::string name = std::filesystem::path(CALPEEK_BINARY).filename();
  if (std::none_of(command.begin(), command.end(),
                   [&](const std::string& a) { return std::filesystem::path(a).filename() == name; }))
    return;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  std::string path = std::string(dir) + "/reply-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return;
  for (std::size_t done = 0; done < result.out.size();) {
    const ssize_t n = write(fd, result.out.data() + done, result.out.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// Runs `command` (a program found on PATH and its arguments) with `extraEnv`
// added to our environment, and waits for it.
inline ProcessResult runCommand(const std::vector<std::string>& command,
                                const std::vector<std::string>& extraEnv,
                                Stdout stdoutMode = Stdout::pipe) {
  std::vector<std::string> argv = command, env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argvPointers, envPointers;
  for (auto& a : argv) argvPointers.push_back(a.data());
  for (auto& e : env) envPointers.push_back(e.data());
  argvPointers.push_back(nullptr);
  envPointers.push_back(nullptr);

  ProcessResult result;
  int outPipe[2], errPipe[2];
  if (argv.empty() || pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]), close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (stdoutMode) {
    case Stdout::pipe:
    case Stdout::readerGone:
    case Stdout::readerLeaves:
      posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
      break;
    case Stdout::closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case Stdout::devFull:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
    case Stdout::allClosed:
      for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
      break;
  }
  if (stdoutMode != Stdout::allClosed) posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (stdoutMode == Stdout::readerGone) close(outPipe[0]);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                                   envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    if (stdoutMode != Stdout::readerGone) close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }
  std::thread errReader([&] { result.err = drain(errPipe[0]); });
  if (stdoutMode != Stdout::readerGone)
    result.out = drain(outPipe[0], stdoutMode == Stdout::readerLeaves ? 1 : std::string::npos);
  errReader.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (stdoutMode == Stdout::pipe) keepReply(command, result);
  return result;
}

inline ProcessResult runBinary(const ProcessOptions& options) {
  std::vector<std::string> command = options.prefix;
  command.emplace_back(CALPEEK_BINARY);
  command.insert(command.end(), options.args.begin(), options.args.end());
  return runCommand(command, options.env, options.stdoutMode);
}

inline ProcessResult runBinary(std::vector<std::string> args, std::vector<std::string> env,
                               Stdout stdoutMode = Stdout::pipe) {
  ProcessOptions options;
  options.args = std::move(args);
  options.env = std::move(env);
  options.stdoutMode = stdoutMode;
  return runBinary(options);
}

}  // namespace calpeek::testing
