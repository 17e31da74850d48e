#pragma once

#include "calendar/store.h"

namespace calpeek {

// Asks for access, waits for the store's answer without limit, then writes
// the status reply as the store reports it afterwards.
void requestAccess(Store& store, int fd);

}  // namespace calpeek
