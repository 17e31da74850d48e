#pragma once

#include <cstdint>
#include <string>

#include "calendar/store.h"
#include "reply/reply.h"

namespace calpeek {

// "notDetermined", "restricted", "denied", "authorized", "writeOnly", else "unknown".
const char* statusNameForCode(std::int64_t code);

// Asks the store afresh at every call.
std::string statusName(const Store& store);

// {"status": statusName(store)}
ReplyMap statusReply(const Store& store);

}  // namespace calpeek
