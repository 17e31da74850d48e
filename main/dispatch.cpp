/*
 * Picks the reply by the word after the program's name and writes it as exactly one line:
 * "request" asks for access, "events" lists events, and any other word or none gives the status.
 */
#include "main/dispatch.h"

#include "main/hours.h"
#include "main/request.h"
#include "reply/emit.h"
#include "reply/status.h"

namespace calpeek {

namespace {

ReplyMap replyFor(Store& store, const LinkPattern& linkPattern, const std::vector<std::string>& args,
                  const Clock& clock) {
  static const std::string kStatusWord = "status";
  const std::string& word = args.size() < 2 ? kStatusWord : args[1];
  if (word == "request") return requestAccess(store);
  if (word == "events") {
    double hours = kDefaultHours;
    if (args.size() >= 3)
      if (auto parsed = parseHours(args[2])) hours = *parsed;
    return eventsReply(store, linkPattern, hours, clock);
  }
  return statusReply(store);
}

}  // namespace

int run(Store& store, const LinkPattern& linkPattern, const std::vector<std::string>& args,
        const Clock& clock, int fd) {
  // Every command's one line is written here, whatever the command.
  emit(replyFor(store, linkPattern, args, clock), fd);
  // Always 0, whatever the reply held and whether it could be written.
  return 0;
}

}  // namespace calpeek
