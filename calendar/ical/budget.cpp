// Allowances, and the reserve that the files of a query share.
#include "calendar/ical/budget.h"

#include <algorithm>

namespace calpeek::ical {

namespace {

// Lists every Cost once, in enumerator order, which is also the order left_ is indexed in.
constexpr Cost kAll[] = {Cost::steps, Cost::occurrences, Cost::bytes};

std::size_t index(Cost c) { return static_cast<std::size_t>(c); }

}  // namespace

// Kilobytes round down: a 2500-byte file counts 2 kilobytes, so its steps are base plus twice
// perKilobyte.
Amounts BudgetRules::allowanceFor(std::size_t fileBytes) const {
  const std::uint64_t kilobytes = fileBytes / 1024;
  Amounts a;
  for (Cost c : kAll) a[c] = base[c] + perKilobyte[c] * kilobytes;
  return a;
}

QueryBudget::QueryBudget(const BudgetRules& rules) : rules_(rules) {
  for (Cost c : kAll) left_[index(c)].store(rules.reserve[c], std::memory_order_relaxed);
}

// The compare-exchange loop lets files on several threads draw at once; on failure `had` is
// reloaded and `got` recomputed. An empty reserve or a zero want returns 0 without writing.
std::uint64_t QueryBudget::draw(Cost cost, std::uint64_t want) {
  auto& left = left_[index(cost)];
  std::uint64_t had = left.load(std::memory_order_relaxed);
  std::uint64_t got;
  do {
    got = std::min(had, want);
  } while (got && !left.compare_exchange_weak(had, had - got, std::memory_order_relaxed));
  return got;
}

std::uint64_t QueryBudget::left(Cost cost) const { return left_[index(cost)].load(std::memory_order_relaxed); }

bool QueryBudget::claim(const void* work) {
  std::lock_guard lock(mutex_);
  return claimed_.insert(work).second;
}

void QueryBudget::unpaid(const void* work) {
  std::lock_guard lock(mutex_);
  claimed_.erase(work);
}

Budget::Budget(std::size_t fileBytes, QueryBudget& query)
    : query_(query), own_(query.rules().allowanceFor(fileBytes)), mayDraw_(query.rules().mostDrawn) {}

// Uses the file's own allowance first, then draws the rest from the shared reserve, capped by what
// remains of this file's draw limit. For example, with own 10 and want 15, own drops to 0 and up
// to 5 is drawn.
std::uint64_t Budget::take(Cost cost, std::uint64_t want) {
  std::uint64_t& own = own_[cost];
  if (own >= want) {
    own -= want;
    used_[cost] += want;
    return want;
  }
  std::uint64_t got = own;
  own = 0;
  std::uint64_t& mayDraw = mayDraw_[cost];
  const std::uint64_t drawn = query_.draw(cost, std::min(mayDraw, want - got));
  mayDraw -= drawn;
  used_[cost] += got + drawn;
  return got + drawn;
}

// A partial take is put back into own_, so a refused request leaves that amount available for
// smaller requests later.
bool Budget::spend(Cost cost, std::uint64_t amount) {
  const std::uint64_t got = take(cost, amount);
  if (got == amount) return true;
  giveBack(cost, got);
  refused_ = true;
  return false;
}

// Only the first file to claim `work` pays for it; if that file cannot pay, the claim is released
// so that another file may try.
bool Budget::spendOnce(const void* work, Cost cost, std::uint64_t amount) {
  if (!query_.claim(work)) return true;
  if (spend(cost, amount)) return true;
  query_.unpaid(work);
  return false;
}

// The reserve is counted only up to this file's remaining draw limit.
std::uint64_t Budget::left(Cost cost) const {
  return own_[cost] + std::min(mayDraw_[cost], query_.left(cost));
}

}  // namespace calpeek::ical
