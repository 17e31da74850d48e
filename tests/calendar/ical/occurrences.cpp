// calpeek-occurrences: the occurrences an expansion engine finds in iCalendar
// texts, for checkers that compare engines (rules_vs_dateutil.py).
//
//   calpeek-occurrences [--engine NAME]
//
// Reads one case a line on standard input, a JSON object
//   {"text": "BEGIN:VCALENDAR...", "from": 1718000000, "to": 1718600000}
// (the window in seconds since the epoch), and writes one line for each:
//   {"starts": [1718007200, ...], "cut": false}
// the starts of the occurrences that overlap the window, ascending, and
// whether a bound on the work left some out. Floating times and dates are read
// in the zone of TZ. A line that is no such object gives {"error": "..."}.
//
// Engines: "store", the store's reading of a file (calpeek's own reader where
// it knows the file's forms, libical's parse elsewhere); "libical", libical's
// parse alone; "fast", calpeek's own reader alone (a file it does not know
// gives nothing). All three expand rules with calpeek's own expansion.
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "calendar/ical/ical_file.h"

namespace {

using calpeek::ical::FileContents;
using calpeek::ical::Window;

using Engine = std::function<FileContents(const std::string& text, const Window& window)>;

const std::pair<std::string_view, Engine> kEngines[] = {
    {"store", [](const std::string& text, const Window& w) { return calpeek::ical::readCalendarText(text.c_str(), w); }},
    {"libical",
     [](const std::string& text, const Window& w) {
       return calpeek::ical::readCalendarText(text.c_str(), w, calpeek::ical::Engine::libical);
     }},
    {"fast",
     [](const std::string& text, const Window& w) {
       return calpeek::ical::readCalendarText(text.c_str(), w, calpeek::ical::Engine::fast);
     }},
};

nlohmann::json answer(const Engine& engine, const std::string& line) {
  const auto request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object() || !request.contains("text") || !request["text"].is_string() ||
      !request.contains("from") || !request["from"].is_number() || !request.contains("to") ||
      !request["to"].is_number())
    return {{"error", "expected {\"text\": string, \"from\": number, \"to\": number}"}};
  const Window window{request["from"].get<double>(), request["to"].get<double>()};
  const FileContents contents = engine(request["text"].get<std::string>(), window);
  nlohmann::json starts = nlohmann::json::array();
  for (const auto& o : contents.occurrences) starts.push_back(static_cast<long long>(std::floor(o.start)));
  bool cut = false;
  for (const auto& note : contents.notes.all()) cut = cut || note.reason == calpeek::ical::Reason::recurrenceBound;
  return {{"starts", starts}, {"cut", cut}};
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view name = "store";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--engine") == 0 && i + 1 < argc) {
      name = argv[++i];
    } else {
      std::cerr << "usage: calpeek-occurrences [--engine NAME] < cases\n";
      return 2;
    }
  }
  const Engine* engine = nullptr;
  for (const auto& [n, e] : kEngines)
    if (n == name) engine = &e;
  if (!engine) {
    std::cerr << "calpeek-occurrences: no engine named " << name << "\n";
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) std::cout << answer(*engine, line).dump() << '\n';
  return 0;
}
