// How much of their budgets the files of a directory take to be read: a real
// file must never be refused anything, and should leave room to spare.
//   calpeek_budget_headroom DIR [HOURS...]     (24 and 35064 by default)
// Reads every .ics file below DIR as one query does, for a window from an
// hour before now, and prints the files refused anything, the share of the
// query's reserve taken, and the files that take the largest share of their
// own allowance of steps and of occurrences (past 100% they drew on the
// reserve).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calendar/ical/ical_file.h"

namespace {

namespace fs = std::filesystem;
using namespace calpeek::ical;

struct Use {
  double share;  // of the file's own allowance
  std::uint64_t used;
  std::uint64_t own;
  std::string path;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [HOURS...]\n", argv[0]);
    return 2;
  }
  std::vector<double> hours;
  for (int i = 2; i < argc; ++i) hours.push_back(std::atof(argv[i]));
  if (hours.empty()) hours = {24, 35064};
  const double now = static_cast<double>(std::time(nullptr));
  const BudgetRules& rules = kBudgetRules;
  for (double h : hours) {
    // One query over all the files, as calpeek reads them.
    QueryBudget query(rules);
    std::vector<Use> steps, occurrences;
    std::size_t files = 0;
    std::vector<std::string> refused;
    for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
      if (!entry.is_regular_file() || entry.path().extension() != ".ics") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Budget budget(text.size(), query);
      const Amounts own = rules.allowanceFor(text.size());
      readCalendarText(text.c_str(), {now - 3600, now + h * 3600}, budget);
      ++files;
      if (budget.refused()) refused.push_back(entry.path().string());
      steps.push_back({static_cast<double>(budget.used(Cost::steps)) / own.steps, budget.used(Cost::steps),
                       own.steps, entry.path().string()});
      occurrences.push_back({static_cast<double>(budget.used(Cost::occurrences)) / own.occurrences,
                             budget.used(Cost::occurrences), own.occurrences, entry.path().string()});
    }
    std::printf("window of %g hours: %zu files, %zu refused something; reserve used: %.2f%% of steps, %.2f%% of "
                "occurrences\n",
                h, files, refused.size(),
                100.0 * static_cast<double>(rules.reserve.steps - query.left(Cost::steps)) / rules.reserve.steps,
                100.0 * static_cast<double>(rules.reserve.occurrences - query.left(Cost::occurrences)) /
                    rules.reserve.occurrences);
    for (std::size_t i = 0; i < std::min<std::size_t>(3, refused.size()); ++i)
      std::printf("  refused: %s\n", refused[i].c_str());
    for (auto* list : {&steps, &occurrences}) {
      std::sort(list->begin(), list->end(), [](const Use& a, const Use& b) { return a.share > b.share; });
      std::printf("  largest shares of %s, against the file's own allowance:\n",
                  list == &steps ? "steps" : "occurrences");
      for (std::size_t i = 0; i < std::min<std::size_t>(3, list->size()); ++i)
        std::printf("    %8.2f%%  %llu of %llu  %s\n", 100 * (*list)[i].share,
                    static_cast<unsigned long long>((*list)[i].used),
                    static_cast<unsigned long long>((*list)[i].own), (*list)[i].path.c_str());
    }
  }
  return 0;
}
