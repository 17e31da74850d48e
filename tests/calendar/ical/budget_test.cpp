#include "calendar/ical/budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace calpeek::ical {
namespace {

// Small numbers: a file of 2 KB may take 10 + 2 * 5 = 20 steps of its own and
// draw 15 more from a reserve of 25.
constexpr BudgetRules kRules{{10, 0, 0}, {5, 0, 0}, {15, 0, 0}, {25, 0, 0}};

struct Spend {
  int file;  // which of the query's files, each of 2 KB
  std::uint64_t steps;
  bool had;
};

struct BudgetCase {
  const char* name;
  std::vector<Spend> spends;
  std::vector<std::uint64_t> used;  // per file, at the end
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class IcalBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(IcalBudget, FilesPayFromTheirOwnThenFromTheQuerysReserve) {
  const BudgetCase& c = GetParam();
  QueryBudget query(kRules);
  std::vector<Budget> files(c.used.size(), Budget(2048, query));
  for (const Spend& s : c.spends)
    EXPECT_EQ(files[static_cast<std::size_t>(s.file)].spend(Cost::steps, s.steps), s.had)
        << "file " << s.file << " spending " << s.steps;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].used(Cost::steps), c.used[i]) << "file " << i;
    const bool refusedOnce = std::any_of(c.spends.begin(), c.spends.end(),
                                         [&](const Spend& s) { return s.file == static_cast<int>(i) && !s.had; });
    EXPECT_EQ(files[i].refused(), refusedOnce) << "file " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    IcalBudgets, IcalBudget,
    ::testing::Values(
        BudgetCase{"OwnAllowanceGrowsWithTheFile", {{0, 20, true}}, {20}},
        BudgetCase{"BeyondItTheReserve", {{0, 20, true}, {0, 15, true}}, {35}},
        BudgetCase{"NoMoreThanAFileMayDraw", {{0, 20, true}, {0, 16, false}, {0, 15, true}}, {35}},
        BudgetCase{"WhatCannotBeHadIsNotTaken", {{0, 36, false}, {0, 35, true}}, {35}},
        BudgetCase{"TheReserveIsSharedByTheQuerysFiles",
                   {{0, 35, true}, {1, 30, true}, {1, 6, false}, {2, 20, true}, {2, 1, false}},
                   {35, 30, 20}},
        BudgetCase{"OneFilesRefusalLeavesTheOthersTheirOwn", {{0, 99, false}, {1, 20, true}}, {0, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IcalBudgets, SharedWorkIsPaidForOnceAQuery) {
  QueryBudget query(kRules);
  Budget first(2048, query), second(2048, query), poor(0, query);
  const int zone = 0, other = 0;
  EXPECT_FALSE(poor.spendOnce(&other, Cost::steps, 40));  // more than it could ever have
  EXPECT_TRUE(first.spendOnce(&zone, Cost::steps, 18));
  EXPECT_TRUE(second.spendOnce(&zone, Cost::steps, 18));
  EXPECT_EQ(first.used(Cost::steps), 18u);
  EXPECT_EQ(second.used(Cost::steps), 0u);
  // Refused once, it is still to be paid for by the next who uses it.
  EXPECT_TRUE(second.spendOnce(&other, Cost::steps, 18));
  EXPECT_EQ(second.used(Cost::steps), 18u);
}

}  // namespace
}  // namespace calpeek::ical
