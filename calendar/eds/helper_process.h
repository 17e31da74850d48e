// Running calpeek-eds: its answer read as it comes, within a deadline after
// which it is killed. A helper that hangs or dies costs calpeek the answer,
// never the reply.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace calpeek::eds {

enum class HelperEnd {
  cannotStart,  // no such program, or no process to be had
  exited,       // closed its output before the deadline
  killed,       // still running at the deadline
};

// Runs `argv` (the program's path first) with standard input and error on
// /dev/null, handing what it writes on standard output to `sink` piece by
// piece; `sink` returns false to stop reading early. The helper is gone when
// this returns.
HelperEnd runHelper(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                    const std::function<bool(std::string_view)>& sink);

}  // namespace calpeek::eds
