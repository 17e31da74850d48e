// A temporary directory for one test or benchmark, removed with everything in
// it when the object goes, even where a test took permissions away.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace calpeek::testing {

class ScratchDir {
 public:
  // Made under the system's temporary directory, readable by everyone, so
  // that an unprivileged user can be pointed at it.
  explicit ScratchDir(std::string_view prefix = "calpeek");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !base_.empty(); }
  std::filesystem::path path(const std::filesystem::path& relative = {}) const;

  // Each creates the directories above it first.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view text,
                              mode_t mode = 0644) const;
  std::filesystem::path directory(const std::filesystem::path& relative) const;
  void symlink(const std::filesystem::path& target, const std::filesystem::path& relative) const;
  void setMode(const std::filesystem::path& relative, mode_t mode) const;

 private:
  std::filesystem::path base_;
};

}  // namespace calpeek::testing
