#pragma once

#include "calendar/store.h"
#include "events/iso8601.h"
#include "events/link.h"
#include "reply/reply.h"

namespace calpeek {

// The event record; the event must have a writable start and end.
ReplyMap eventRecord(const Event& event, const DateFormatter& formatter,
                     const LinkPattern& linkPattern);

}  // namespace calpeek
