#pragma once

#include <cstddef>
#include <functional>

#include "calendar/store.h"
#include "events/link.h"
#include "main/reply.h"

namespace calpeek {

using Clock = std::function<Instant()>;

// Now, from the system clock.
Instant systemNow();

inline constexpr std::size_t eventCap = 300;

// The events reply for the coming `hours`.
ReplyMap eventsReply(Store& store, const LinkPattern& linkPattern, double hours, const Clock& clock);

// Builds the events reply and writes it to `fd`.
void printEvents(Store& store, const LinkPattern& linkPattern, double hours, const Clock& clock,
                 int fd);

}  // namespace calpeek
