#include "main/request.h"

#include <memory>
#include <semaphore>

#include "main/emit.h"
#include "main/status.h"

namespace calpeek {

void requestAccess(Store& store, int fd) {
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
  emit(ReplyMap{}.set("status", statusName(store)), fd);
}

}  // namespace calpeek
