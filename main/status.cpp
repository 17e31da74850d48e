/*
 * Names the store's event authorization code for replies: the full-access code reads "authorized",
 * and any code not listed reads "unknown".
 */
#include "main/status.h"

namespace calpeek {

const char* statusNameForCode(std::int64_t code) {
  switch (code) {
    case authorization::notDetermined: return "notDetermined";
    case authorization::restricted: return "restricted";
    case authorization::denied: return "denied";
    case authorization::fullAccess: return "authorized";
    case authorization::writeOnly: return "writeOnly";
    default: return "unknown";
  }
}

std::string statusName(const Store& store) {
  return statusNameForCode(store.authorizationStatusForEntityType(EntityType::event));
}

}  // namespace calpeek
