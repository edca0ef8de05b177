/*
 * Keeps a shared byte count under a fixed limit with a lock-free compare-and-swap loop. Each
 * BudgetShare records what it took from one budget, so that giving back, moving or destroying it,
 * or dropping the last shared hold, returns exactly that amount.
 */
#include "provider/memory_budget.h"

#include <algorithm>

namespace tivenza::provider {

bool MemoryBudget::try_take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    // Comparing with the room left instead of adding cannot wrap; e.g. limit 100, used 60: 41 > 40
    // fails. A lost race reloads `used` and reruns the test.
    if (bytes > limit_ - used)
      return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void MemoryBudget::give_back(std::size_t bytes) {
  used_.fetch_sub(bytes);
}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
  if (this != &other) {
    // The old bytes go back to this share's own budget before it takes over the other's; the self
    // check stops a share from zeroing itself.
    give_back(bytes_);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BudgetShare::take(std::size_t bytes) {
  if (budget_ == nullptr || !budget_->try_take(bytes))
    return false;
  bytes_ += bytes;
  return true;
}

void BudgetShare::give_back(std::size_t bytes) {
  // Clamped to what is held: holding 50 and giving back 500 returns 50.
  bytes = std::min(bytes, bytes_);
  if (budget_ == nullptr || bytes == 0)
    return;
  budget_->give_back(bytes);
  bytes_ -= bytes;
}

std::shared_ptr<const void> BudgetShare::into_hold() && {
  // make_shared records the BudgetShare type, so the last owner of the void pointer still runs its
  // destructor.
  return std::make_shared<const BudgetShare>(std::move(*this));
}

}  // namespace tivenza::provider
