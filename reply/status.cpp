/*
 * Turns the store's event authorization code into the status word that replies carry, showing the
 * full-access code as "authorized"; statusReply wraps that word in a one-entry map.
 */
#include "reply/status.h"

namespace calpeek {

const char* statusNameForCode(std::int64_t code) {
  switch (code) {
    case authorization::kNotDetermined: return "notDetermined";
    case authorization::kRestricted: return "restricted";
    case authorization::kDenied: return "denied";
    case authorization::kFullAccess: return "authorized";
    case authorization::kWriteOnly: return "writeOnly";
    default: return "unknown";
  }
}

std::string statusName(const Store& store) {
  return statusNameForCode(store.authorizationStatusForEntityType(EntityType::event));
}

ReplyMap statusReply(const Store& store) { return ReplyMap{}.set("status", statusName(store)); }

}  // namespace calpeek
