// calpeek-doctor: reads the calendars exactly as `calpeek events` does, through
// the same store, and tells a person what was read, what was left out and
// why. calpeek itself never says: its reply is one JSON line and nothing else.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "calendar/eds/eds_store.h"
#include "calendar/ical/ical_store.h"
#include "calendar/system_store.h"
#include "doctor/report_text.h"
#include "events/link.h"
#include "events/listing.h"
#include "main/hours.h"
#include "reply/status.h"

namespace {

constexpr const char* kUsage =
    "usage: calpeek-doctor [hours]\n"
    "       calpeek-doctor --help | --version\n"
    "\n"
    "Reads the calendars as `calpeek events [hours]` does (24 hours when the\n"
    "argument is missing or not a number) and prints, for people: which store answered (iCalendar files or the\n"
    "desktop's calendars) and why, the calendar roots and which exist, every\n"
    "calendar with its colour, path and files (or, for the desktop's calendars,\n"
    "whether it was read, disabled, not selected, timed out or failed), and every\n"
    "file or event that was left out or read with a fallback, with the reason.\n"
    "\n"
    "Exit status: 0 when nothing was left out, 1 when something was.\n"
    "See calpeek-doctor(1) and calpeek(1).\n";

}  // namespace

// --help and --version win wherever they appear among the arguments, before the hours are read.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("calpeek-doctor %s\n", CALPEEK_VERSION);
      return 0;
    }
  }

  calpeek::doctor::Findings findings;
  // The hours exactly as `calpeek events` takes them; further arguments are
  // ignored there too.
  if (!args.empty()) {
    // Only the first argument is read. If it does not parse, the default hours stay and the text
    // is kept so the report can show what was misread.
    if (const auto parsed = calpeek::parseHours(args[0]))
      findings.hours = *parsed;
    else
      findings.misreadHours = args[0];
  }

  const calpeek::LinkPattern linkPattern;
  findings.choice = calpeek::chooseStoreFromEnvironment();
  // Every root looked at is recorded with its state, whichever store is chosen.
  for (const auto& root : findings.choice.roots)
    findings.report.roots.push_back({root.string(), calpeek::rootState(root)});
  std::unique_ptr<calpeek::Store> store;
  // The store is built here rather than through makeStore so that a report can be attached.
  // Findings is declared before the store, so the store is destroyed first and the pointer it
  // holds stays valid.
  if (findings.choice.kind == calpeek::StoreChoice::Kind::desktop) {
    auto desktop = std::make_unique<calpeek::EdsStore>(findings.choice.helper);
    desktop->setReport(&findings.desktop.emplace());
    store = std::move(desktop);
  } else {
    auto files = std::make_unique<calpeek::IcalStore>(findings.choice.roots);
    files->setReport(&findings.report);
    store = std::move(files);
  }
  // The status is read through the same store before any events are asked for.
  findings.status = calpeek::statusName(*store);
  const calpeek::ReplyMap reply = calpeek::eventsReply(*store, linkPattern, findings.hours, calpeek::systemNow,
                                                         &findings.listing);
  // listed stays at its initial value when the reply holds no "events" array.
  if (const auto* events = reply.find("events"))
    if (const auto* list = std::get_if<calpeek::ReplyArray>(events)) findings.listed = list->size();

  const std::string text = calpeek::doctor::describe(findings);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The exit status follows the report: 1 when anything was left out, else 0.
  return calpeek::doctor::leftSomethingOut(findings) ? 1 : 0;
}
