// A mutex over a value that a holder leaving by an exception marks unusable for good.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace host {

template <class T>
class PoisonMutex {
 public:
  // Access to the value while the mutex is held.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // The guard; nothing, with the mutex released again, once a holder has left by an exception.
  std::optional<Guard> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_)
      return std::nullopt;
    return Guard(this, std::move(lock));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // under mutex_; never cleared
  T value_;
};

}  // namespace host
