#pragma once

#include "calendar/store.h"
#include "reply/reply.h"

namespace calpeek {

// Asks for access and waits for the store's answer without limit; the status
// reply as the store reports it afterwards.
ReplyMap requestAccess(Store& store);

}  // namespace calpeek
