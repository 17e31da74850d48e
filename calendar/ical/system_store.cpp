// The store this platform's build uses: iCalendar files.
#include <cstdlib>
#include <string_view>

#include "calendar/ical/ical_store.h"

namespace calpeek {

namespace {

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

std::unique_ptr<Store> makeSystemStore() {
  ical::ReaderOptions options;
  options.engine = engineFromEnvironment();
  return std::make_unique<IcalStore>(calendarRootsFromEnvironment(), options);
}

}  // namespace calpeek
