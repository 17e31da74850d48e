#pragma once

#include <cstddef>
#include <functional>

#include "calendar/store.h"
#include "events/link.h"
#include "reply/reply.h"

namespace calpeek {

using Clock = std::function<Instant()>;

// Now, from the system clock.
Instant systemNow();

inline constexpr std::size_t kEventCap = 300;

// The events reply for the coming `hours`: the timed events that have not
// ended, by start, at most kEventCap of them; without access, the status and
// an empty list.
ReplyMap eventsReply(Store& store, const LinkPattern& linkPattern, double hours, const Clock& clock);

}  // namespace calpeek
