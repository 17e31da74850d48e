#include "calendar/memory_store.h"

namespace calpeek {

// Placeholder until the iCalendar store lands: no calendars, access not determined.
std::unique_ptr<Store> makeSystemStore() { return std::make_unique<MemoryStore>(); }

}  // namespace calpeek
