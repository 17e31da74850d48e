#include "main/dispatch.h"

#include "main/emit.h"
#include "main/hours.h"
#include "main/request.h"
#include "main/status.h"

namespace calpeek {

int run(Store& store, const LinkPattern& linkPattern, const std::vector<std::string>& args,
        const Clock& clock, int fd) {
  static const std::string statusWord = "status";
  const std::string& word = args.size() < 2 ? statusWord : args[1];
  if (word == "request") {
    requestAccess(store, fd);
  } else if (word == "events") {
    double hours = defaultHours;
    if (args.size() >= 3)
      if (auto parsed = parseHours(args[2])) hours = *parsed;
    printEvents(store, linkPattern, hours, clock, fd);
  } else {
    emit(ReplyMap{}.set("status", statusName(store)), fd);
  }
  return 0;
}

}  // namespace calpeek
