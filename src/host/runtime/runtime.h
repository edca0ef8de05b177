// The asynchronous task runtime: an io_context run by a few worker threads, a separate pool for
// blocking calls, and a FIFO semaphore. Tasks are C++20 coroutines (asio::awaitable).
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "host/base/result.h"

namespace host {

// The process-wide runtime. Created on first use and never destroyed.
class Runtime {
 public:
  static Runtime& get();

  asio::io_context::executor_type executor() { return io_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  ~Runtime() = delete;

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

// Runs `task` detached, on the runtime or on `ex`. An exception escaping the task is written to
// stderr; it never ends the process.
void spawn_detached(asio::awaitable<void> task);
void spawn_detached(const asio::any_io_executor& ex, asio::awaitable<void> task);

// Suspends the calling coroutine for `d` without blocking a thread.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

namespace detail {

// A move-only, type-erased completion handler. complete() may be called from any thread: it
// posts the wrapped handler, with the arguments, to the handler's associated executor.
template <class... Args>
class PostedCompletion {
 public:
  PostedCompletion() = default;
  template <class Handler>
  explicit PostedCompletion(Handler h) : impl_(std::make_unique<Impl<Handler>>(std::move(h))) {}

  explicit operator bool() const { return impl_ != nullptr; }

  void complete(Args... args) {
    auto impl = std::move(impl_);
    impl->complete(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void complete(Args... args) = 0;
  };
  template <class Handler>
  struct Impl final : Base {
    explicit Impl(Handler h) : handler(std::move(h)) {}
    void complete(Args... args) override {
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, [h = std::move(handler), ... a = std::move(args)]() mutable {
        std::move(h)(std::move(a)...);
      });
    }
    Handler handler;
  };
  std::unique_ptr<Base> impl_;
};

template <class Out, class F>
Out invoke_catching(F& fn) {
  try {
    if constexpr (std::is_void_v<typename Out::value_type>) {
      fn();
      return Out();
    } else {
      return Out(fn());
    }
  } catch (const std::exception& e) {
    return unexpected(std::string("blocking task failed: ") + e.what());
  } catch (...) {
    return unexpected(std::string("blocking task failed"));
  }
}

}  // namespace detail

// Runs `fn` on the blocking pool and resumes the caller on its own executor with the result.
// An exception thrown by `fn` comes back as the error.
template <class F>
requires std::invocable<F&> asio::awaitable<Result<std::invoke_result_t<F&>, std::string>>
run_blocking(F fn) {
  using Out = Result<std::invoke_result_t<F&>, std::string>;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Out)>(
      [](auto handler, F fn) {
        asio::post(
            Runtime::get().blocking_executor(),
            [done = detail::PostedCompletion<Out>(std::move(handler)),
             fn = std::move(fn)]() mutable { done.complete(detail::invoke_catching<Out>(fn)); });
      },
      asio::use_awaitable, std::move(fn));
}

// A counting semaphore for coroutines. Waiting never blocks a thread; waiters get permits strictly
// in the order in which they began to wait. Thread-safe. It must outlive its permits and waiters.
class Semaphore {
 public:
  // Held permit; gives it back when destroyed.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        reset();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { reset(); }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    void reset() {
      if (owner_ != nullptr)
        std::exchange(owner_, nullptr)->release();
    }
    Semaphore* owner_ = nullptr;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  asio::awaitable<Permit> acquire();

 private:
  void release();

  std::mutex mutex_;
  std::size_t available_;
  std::deque<detail::PostedCompletion<>> waiters_;
};

}  // namespace host
