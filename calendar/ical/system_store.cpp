// The store this platform's build uses: iCalendar files.
#include "calendar/ical/ical_store.h"

namespace calpeek {

std::unique_ptr<Store> makeSystemStore() { return std::make_unique<IcalStore>(calendarRootsFromEnvironment()); }

}  // namespace calpeek
