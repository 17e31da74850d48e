// What reading a file may cost, whatever it holds: steps of work, occurrences
// kept and bytes of text kept. Every path that reads or expands a file charges
// the file's budget; what a file cannot pay for is left out, and the file says
// so. Each file has an allowance in proportion to its size, enough for any
// real calendar; beyond it, a file may draw a little from a reserve that all
// files of one query share, so that a query's whole cost is bounded too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace calpeek::ical {

enum class Cost { steps, occurrences, bytes };
inline constexpr std::size_t kCosts = 3;

// An amount of each cost.
struct Amounts {
  std::uint64_t steps = 0;
  std::uint64_t occurrences = 0;
  std::uint64_t bytes = 0;

  std::uint64_t& operator[](Cost c) { return c == Cost::steps ? steps : c == Cost::occurrences ? occurrences : bytes; }
  std::uint64_t operator[](Cost c) const {
    return c == Cost::steps ? steps : c == Cost::occurrences ? occurrences : bytes;
  }
};

// How allowances grow with a file's size. A step is about what libical spends
// on one candidate instance of a rule, a microsecond or two: a file of 1 MB
// may take about a second and keep some tens of megabytes, however hostile.
// Texts are kept once, so a file never keeps more of them than it holds.
struct BudgetRules {
  Amounts base{20'000, 64, 4096};  // every file, however small
  Amounts perKilobyte{128, 128, 1024};
  Amounts mostDrawn{200'000, 200'000, 0};  // from the query's reserve, per file
  Amounts reserve{25'000'000, 4'000'000, 0};  // of one query

  Amounts allowanceFor(std::size_t fileBytes) const;
};

inline constexpr BudgetRules kBudgetRules{};

// The reserve of one query; files on any thread draw from it.
class QueryBudget {
 public:
  explicit QueryBudget(const BudgetRules& rules = kBudgetRules);
  QueryBudget(const QueryBudget&) = delete;
  QueryBudget& operator=(const QueryBudget&) = delete;

  const BudgetRules& rules() const { return rules_; }
  // Up to `want`, taken from the reserve; what was had.
  std::uint64_t draw(Cost cost, std::uint64_t want);
  std::uint64_t left(Cost cost) const;
  // Whether `work`, which every file of the query shares once done (a zone
  // built once for the process), still has to be paid for; the first to ask
  // pays, or gives it back with `unpaid`.
  bool claim(const void* work);
  void unpaid(const void* work);

 private:
  const BudgetRules rules_;
  std::atomic<std::uint64_t> left_[kCosts];
  std::mutex mutex_;
  std::unordered_set<const void*> claimed_;
};

// The budget of one file, charged on one thread.
class Budget {
 public:
  // A file of `fileBytes` bytes among the files of `query`.
  Budget(std::size_t fileBytes, QueryBudget& query);

  // Takes `amount` if it can be had; otherwise takes nothing, marks the
  // budget as having refused and says false.
  bool spend(Cost cost, std::uint64_t amount);
  // Takes up to `want`, all of it if it can be had: what was had.
  std::uint64_t take(Cost cost, std::uint64_t want);
  // Returns what was taken and not used.
  void giveBack(Cost cost, std::uint64_t amount) {
    own_[cost] += amount;
    used_[cost] -= amount;
  }
  // What was taken and kept so far.
  std::uint64_t used(Cost cost) const { return used_[cost]; }
  // What could still be had, the reserve as it stands included.
  std::uint64_t left(Cost cost) const;
  // Whether something was refused, and so left out.
  bool refused() const { return refused_; }
  void markRefused() { refused_ = true; }
  // Pays for shared work (QueryBudget::claim) unless a file of the query
  // already has.
  bool spendOnce(const void* work, Cost cost, std::uint64_t amount);

 private:
  QueryBudget& query_;
  Amounts own_;
  Amounts mayDraw_;
  Amounts used_;
  bool refused_ = false;
};

}  // namespace calpeek::ical
