/*
 * Implements the process-wide Runtime, detached spawning, sleeping and the semaphore. The
 * Runtime's io_context is kept from running out of work by a guard and is run by two to four
 * workers, next to a four-thread pool for blocking calls. Semaphore::acquire takes a free permit
 * at once, or queues a completion; release() hands a freed permit straight to the oldest waiter.
 */
#include "host/runtime/runtime.h"

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

constexpr unsigned kBlockingThreads = 4;

unsigned worker_count() {
  // hardware_concurrency returns 0 when unknown, which gives 2; 16 cores give 4.
  return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

void log_task_exception(std::exception_ptr e) {
  if (!e)
    return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "host: detached task ended with an exception: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "host: detached task ended with an unknown exception\n");
  }
}

}  // namespace

Runtime::Runtime() : work_(io_.get_executor()), blocking_(kBlockingThreads) {
  const unsigned n = worker_count();
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    // With the work guard in place, run() returns only once the io_context is stopped.
    workers_.emplace_back([this] {
      // A handler that throws would otherwise unwind out of run(); keep the worker alive.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& ex) {
          std::fprintf(stderr, "host: runtime handler threw: %s\n", ex.what());
        } catch (...) {
          std::fprintf(stderr, "host: runtime handler threw an unknown exception\n");
        }
      }
    });
  }
}

Runtime& Runtime::get() {
  // Deliberately leaked: the workers run until the process ends, and no static destructor may
  // tear the io_context down under them at exit.
  static Runtime* const runtime = new Runtime();
  return *runtime;
}

void spawn_detached(asio::awaitable<void> task) {
  spawn_detached(Runtime::get().executor(), std::move(task));
}

void spawn_detached(const asio::any_io_executor& ex, asio::awaitable<void> task) {
  asio::co_spawn(ex, std::move(task), log_task_exception);
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (available_ > 0) {
      --available_;
      co_return Permit(this);
    }
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        detail::PostedCompletion<> waiter(std::move(handler));
        {
          std::lock_guard lock(mutex_);
          // Checked again under the lock, because a release may have come between the two locks.
          // If a permit is free, it is taken and the waiter completes at once; complete() posts,
          // so the coroutine resumes through its executor.
          if (available_ == 0) {
            waiters_.push_back(std::move(waiter));
            return;
          }
          --available_;
        }
        waiter.complete();
      },
      asio::use_awaitable);
  // Either taken above or handed over by release().
  co_return Permit(this);
}

void Semaphore::release() {
  detail::PostedCompletion<> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      // The count grows only when nobody waits. Otherwise the permit goes straight to the front
      // waiter, so a late acquire cannot take it first.
      ++available_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Completed outside the lock; this only posts the waiter's resumption.
  next.complete();
}

}  // namespace host
