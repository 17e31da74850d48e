/*
 * Creates a uniquely named temporary directory and removes its whole tree on destruction. Every
 * helper resolves its argument through path(), so even an absolute path lands inside the base.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>  // mkdtemp, as POSIX places it
#include <sys/stat.h>
#include <unistd.h>  // mkdtemp, as Darwin places it

#include <fstream>
#include <string>
#include <system_error>

namespace calpeek::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // On failure base_ stays empty, so ok() is false and the destructor does nothing.
  if (!mkdtemp(pattern.data())) return;
  base_ = pattern;
  // mkdtemp creates the directory with mode 0700; this opens it to other users.
  chmod(base_.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
  if (base_.empty()) return;
  std::error_code ignored;
  // Whatever a test locked away must be reachable again to be removed.
  for (auto it = fs::recursive_directory_iterator(base_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    if (!it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
  fs::remove_all(base_, ignored);
}

fs::path ScratchDir::path(const fs::path& relative) const {
  // relative_path() drops the root, so "/a/b" becomes base/a/b.
  return relative.empty() ? base_ : base_ / relative.relative_path();
}

fs::path ScratchDir::write(const fs::path& relative, std::string_view text, mode_t mode) const {
  const fs::path p = path(relative);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  // The mode is set after writing, so the file ends up with exactly this mode rather than one
  // narrowed by the umask.
  chmod(p.c_str(), mode);
  return p;
}

fs::path ScratchDir::directory(const fs::path& relative) const {
  const fs::path p = path(relative);
  fs::create_directories(p);
  chmod(p.c_str(), 0755);
  return p;
}

void ScratchDir::symlink(const fs::path& target, const fs::path& relative) const {
  const fs::path p = path(relative);
  fs::create_directories(p.parent_path());
  fs::create_symlink(target, p);
}

void ScratchDir::setMode(const fs::path& relative, mode_t mode) const { chmod(path(relative).c_str(), mode); }

}  // namespace calpeek::testing
