/*
 * Checks that the budget refuses what does not fit without changing its count, and that a share
 * returns its bytes when it gives them back, when it is destroyed, and when the last copy of its
 * hold goes.
 */
#include "provider/memory_budget.h"

#include <gtest/gtest.h>

namespace tivenza::provider {
namespace {

TEST(MemoryBudgetTest, TakesUpToTheLimitAndNoFurther) {
  MemoryBudget budget(100);
  EXPECT_TRUE(budget.try_take(60));
  // 60 taken leaves 40, so 41 is refused and nothing is counted.
  EXPECT_FALSE(budget.try_take(41));
  EXPECT_TRUE(budget.try_take(40));
  EXPECT_FALSE(budget.try_take(1));
  budget.give_back(60);
  EXPECT_TRUE(budget.try_take(60));
  EXPECT_EQ(budget.in_use(), 100u);
  // A size near the word's limit does not wrap around.
  budget.give_back(100);
  // The largest size is more than the 100 left; the subtraction test refuses it instead of
  // wrapping to a small sum.
  EXPECT_FALSE(budget.try_take(static_cast<std::size_t>(-1)));
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudgetTest, AShareGivesBackWhatItHoldsWhenItsLastHolderGoes) {
  MemoryBudget budget(100);
  {
    BudgetShare share(budget);
    EXPECT_TRUE(share.take(70));
    EXPECT_FALSE(share.take(31));  // refused: nothing taken
    EXPECT_EQ(share.bytes(), 70u);
    share.give_back(20);
    EXPECT_EQ(budget.in_use(), 50u);
    share.give_back(500);  // never more than it holds
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_TRUE(share.take(30));
  }
  // The share's destructor returned the 30 it still held.
  EXPECT_EQ(budget.in_use(), 0u);

  BudgetShare share(budget);
  ASSERT_TRUE(share.take(80));
  BudgetShare moved = std::move(share);
  std::shared_ptr<const void> hold = std::move(moved).into_hold();
  std::shared_ptr<const void> copy = hold;
  hold.reset();
  // One copy of the hold remains, so the 80 bytes are still counted.
  EXPECT_EQ(budget.in_use(), 80u);
  copy.reset();
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace tivenza::provider
