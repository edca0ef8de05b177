// A number of bytes shared by many holders: each takes what it is about to allocate and gives it
// back when the memory is freed, so that all of them together never hold more than the limit.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace tivenza::provider {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes` when they fit beside what is taken already; says whether they did.
  bool try_take(std::size_t bytes);
  void give_back(std::size_t bytes);

  std::size_t limit() const { return limit_; }
  std::size_t in_use() const { return used_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_ = 0;
};

// What one holder has taken from a budget; gives it all back when destroyed.
class BudgetShare {
 public:
  BudgetShare() = default;
  explicit BudgetShare(MemoryBudget& budget) : budget_(&budget) {}
  BudgetShare(BudgetShare&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  BudgetShare& operator=(BudgetShare&& other) noexcept;
  ~BudgetShare() { give_back(bytes_); }

  // False, and nothing taken, when the budget cannot spare `bytes` more.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t bytes() const { return bytes_; }

  // The share as a hold that the last of its owners gives back.
  std::shared_ptr<const void> into_hold() &&;

 private:
  MemoryBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace tivenza::provider
