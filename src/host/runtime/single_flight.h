// One task at a time for any number of callers: a call that comes while a task is under way
// waits for that task's outcome instead of starting another.
#pragma once

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "host/runtime/runtime.h"

namespace host {

template <class T>
class SingleFlight {
 public:
  SingleFlight() = default;
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // Runs `start()` and answers its outcome when no task is under way; otherwise answers the
  // outcome of the task under way, copied. Should that task end with an exception, the calls
  // waiting for it begin again (one of them runs `start()`). Thread-safe; it must outlive its
  // calls.
  template <class Start>
  asio::awaitable<T> run(Start start) {
    for (;;) {
      Turn turn = co_await take_turn();
      if (turn.outcome)
        co_return std::move(*turn.outcome);
      if (!turn.lead)
        continue;  // the task failed before it had an outcome
      std::optional<T> outcome;
      try {
        outcome.emplace(co_await start());
      } catch (...) {
        finish(std::nullopt);
        throw;
      }
      finish(outcome);
      co_return std::move(*outcome);
    }
  }

 private:
  struct Turn {
    bool lead = false;
    std::optional<T> outcome;
  };

  asio::awaitable<Turn> take_turn() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Turn)>(
        [this](auto handler) {
          detail::PostedCompletion<Turn> done(std::move(handler));
          {
            std::lock_guard lock(mutex_);
            if (running_) {
              waiters_.push_back(std::move(done));
              return;
            }
            running_ = true;
          }
          done.complete(Turn{true, std::nullopt});
        },
        asio::use_awaitable);
  }

  void finish(const std::optional<T>& outcome) {
    std::vector<detail::PostedCompletion<Turn>> waiters;
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters)
      waiter.complete(Turn{false, outcome});
  }

  std::mutex mutex_;
  bool running_ = false;
  std::vector<detail::PostedCompletion<Turn>> waiters_;
};

}  // namespace host
