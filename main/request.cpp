/*
 * Starts an access request and blocks on a semaphore until the store's completion releases it,
 * then reads the status afresh; the arguments the completion receives are ignored.
 */
#include "main/request.h"

#include <memory>
#include <semaphore>

#include "reply/status.h"

namespace calpeek {

ReplyMap requestAccess(Store& store) {
  // Shared so that it outlives whichever side finishes last.
  auto answered = std::make_shared<std::counting_semaphore<>>(0);
  {
    AccessCompletion completion = [answered](bool, const std::optional<StoreError>&) {
      answered->release();
    };
    if (store.isOperatingSystemAtLeast(14, 0, 0))
      store.requestFullAccessToEvents(std::move(completion));
    else
      store.requestAccessToEntityType(EntityType::event, std::move(completion));
  }
  answered->acquire();
  return statusReply(store);
}

}  // namespace calpeek
