// The store this platform's build uses, chosen at every start.
#include "calendar/system_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "calendar/eds/eds_store.h"
#include "calendar/ical/ical_store.h"

namespace calpeek {

namespace {

// As the status has it: a root that cannot be looked at exists (and is denied).
bool exists(const std::filesystem::path& root) {
  struct stat st {};
  return !root.empty() && (stat(root.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR));
}

// For tests and tools that compare calpeek's two readers of iCalendar:
// CALPEEK_ICAL_ENGINE=libical or fast. Nothing else is read differently.
ical::Engine engineFromEnvironment() {
  const char* value = std::getenv("CALPEEK_ICAL_ENGINE");
  const std::string_view name = value ? value : "";
  if (name == "libical") return ical::Engine::libical;
  if (name == "fast") return ical::Engine::fast;
  return ical::Engine::automatic;
}

}  // namespace

StoreChoice chooseStore(bool rootsNamed, std::vector<std::filesystem::path> roots, std::string helper,
                        bool sessionBus) {
  StoreChoice choice;
  choice.roots = std::move(roots);
  if (rootsNamed) {
    choice.why = StoreChoice::Why::named;
  } else if (std::any_of(choice.roots.begin(), choice.roots.end(), exists)) {
    choice.why = StoreChoice::Why::rootExists;
  } else if (!helper.empty() && sessionBus) {
    choice.kind = StoreChoice::Kind::desktop;
    choice.why = StoreChoice::Why::desktop;
    choice.helper = std::move(helper);
  }
  return choice;
}

std::string desktopHelper() {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= self.size()) return "";
  self.resize(static_cast<std::size_t>(n));
  const auto directory = std::filesystem::path(self).parent_path();
  for (const auto& candidate : {directory / CALPEEK_HELPER_FROM_BINDIR / "calpeek-eds", directory / "calpeek-eds"})
    if (access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
  return "";
}

StoreChoice chooseStoreFromEnvironment() {
  const char* named = std::getenv("CALPEEK_CALENDARS");
  StoreChoice choice = chooseStore(named && *named, calendarRootsFromEnvironment(), "", false);
  // Looked for only when no file root answers: the file store starts as
  // fast as it always did.
  if (choice.why == StoreChoice::Why::nothing)
    choice = chooseStore(false, std::move(choice.roots), desktopHelper(), sessionBusFromEnvironment());
  return choice;
}

std::unique_ptr<Store> makeStore(const StoreChoice& choice) {
  if (choice.kind == StoreChoice::Kind::desktop) return std::make_unique<EdsStore>(choice.helper);
  ical::ReaderOptions options;
  options.engine = engineFromEnvironment();
  return std::make_unique<IcalStore>(choice.roots, options);
}

std::unique_ptr<Store> makeSystemStore() { return makeStore(chooseStoreFromEnvironment()); }

}  // namespace calpeek
