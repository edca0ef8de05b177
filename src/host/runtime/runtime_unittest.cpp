/*
 * Tests that the semaphore serves waiters in arrival order and never exceeds its permits, that
 * run_blocking runs off the runtime and resumes on it with values and errors, and that an
 * exception in a detached task is logged without stopping other tasks. The order test drives its
 * own io_context on one thread with poll(). The others use the process runtime and wait through a
 * promise or blocking_await.
 */
#include "host/runtime/runtime.h"
#include "host/runtime/blocking_await.h"

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Semaphore, ServesWaitersInArrivalOrder) {
  // One thread, driven by poll(), so that the order of arrival is the order of spawning.
  asio::io_context io;
  Semaphore sem(1);
  std::optional<Semaphore::Permit> held;
  std::vector<int> order;
  // poll() runs ready handlers without blocking. restart() is needed because a poll that runs out
  // of work leaves the io_context stopped.
  auto drain = [&io] {
    io.restart();
    io.poll();
  };

  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { held = co_await sem.acquire(); }, asio::detached);
  drain();
  ASSERT_TRUE(held.has_value());

  auto waiter = [&](int id) -> asio::awaitable<void> {
    auto permit = co_await sem.acquire();
    order.push_back(id);
    // Hold the permit across a suspension so that a late arrival could try to barge in.
    co_await asio::post(io, asio::use_awaitable);
  };
  for (int i = 0; i < 8; ++i)
    asio::co_spawn(io, waiter(i), asio::detached);
  // All eight are queued behind the single held permit.
  drain();
  EXPECT_TRUE(order.empty());

  // The reset hands the permit to waiter 0's queued completion and leaves the count at 0, so
  // waiter 100 has to queue behind waiter 7.
  held.reset();
  asio::co_spawn(io, waiter(100), asio::detached);  // arrives after the eight already waiting
  drain();
  EXPECT_THAT(order, ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 100));
}

TEST(Semaphore, NeverGrantsMoreThanItsPermitsUnderConcurrentTasks) {
  constexpr int kPermits = 3;
  constexpr int kTasks = 200;
  Semaphore sem(kPermits);
  std::atomic<int> in_use = 0;
  std::atomic<int> max_in_use = 0;
  std::atomic<int> finished = 0;
  std::promise<void> all_done;

  // Named, so that the captures outlive the coroutines.
  auto task = [&]() -> asio::awaitable<void> {
    {
      auto permit = co_await sem.acquire();
      const int now = ++in_use;
      int seen = max_in_use.load();
      // Raises max_in_use to `now` unless another task has already recorded a higher value.
      while (now > seen && !max_in_use.compare_exchange_weak(seen, now)) {
      }
      // Yields while the permit is held, so that other tasks run and any overlap beyond kPermits
      // would show.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      --in_use;
    }
    if (++finished == kTasks)
      all_done.set_value();
  };
  for (int i = 0; i < kTasks; ++i)
    spawn_detached(task());
  all_done.get_future().get();
  EXPECT_LE(max_in_use.load(), kPermits);

  // Every permit came back: kPermits more acquisitions succeed at once.
  auto take_all = [&]() -> asio::awaitable<int> {
    std::vector<Semaphore::Permit> permits;
    for (int i = 0; i < kPermits; ++i)
      permits.push_back(co_await sem.acquire());
    co_return kPermits;
  };
  // If any permit had been lost, take_all would suspend forever.
  EXPECT_EQ(blocking_await(take_all()), kPermits);
}

TEST(RunBlocking, RunsOffTheRuntimeAndResumesOnItWithTheResult) {
  struct Seen {
    bool fn_on_runtime = true;
    bool resumed_on_runtime = false;
    Result<std::string, std::string> value;
    Result<void, std::string> thrown;
  };
  Seen seen = blocking_await([]() -> asio::awaitable<Seen> {
    Seen s;
    s.value = co_await run_blocking([&s] {
      // fn runs on a blocking-pool thread, so it is not in the io_context.
      s.fn_on_runtime = Runtime::get().executor().running_in_this_thread();
      return std::string("probe");
    });
    s.resumed_on_runtime = Runtime::get().executor().running_in_this_thread();
    // The exception comes back as an error string with the "blocking task failed: " prefix.
    s.thrown = co_await run_blocking([] { throw std::runtime_error("no route"); });
    co_return s;
  }());

  EXPECT_FALSE(seen.fn_on_runtime);
  EXPECT_TRUE(seen.resumed_on_runtime);
  ASSERT_TRUE(seen.value.has_value());
  EXPECT_EQ(*seen.value, "probe");
  ASSERT_FALSE(seen.thrown.has_value());
  EXPECT_THAT(seen.thrown.error(), ::testing::HasSubstr("no route"));
}

TEST(SpawnDetached, ExceptionIsLoggedAndDoesNotEndTheProcess) {
  asio::io_context io;
  bool later_ran = false;
  ::testing::internal::CaptureStderr();
  spawn_detached(io.get_executor(), []() -> asio::awaitable<void> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error("task blew up");
  }());
  spawn_detached(io.get_executor(), []() -> asio::awaitable<void> {
    // A non-std exception takes the "unknown exception" branch of the logger.
    throw 42;
    co_return;
  }());
  auto later = [&]() -> asio::awaitable<void> {
    later_ran = true;
    co_return;
  };
  spawn_detached(io.get_executor(), later());
  // run() returns when all three tasks are done. later_ran shows that the two exceptions did not
  // stop the loop.
  io.run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(later_ran);
  EXPECT_THAT(log, ::testing::HasSubstr("task blew up"));
  EXPECT_THAT(log, ::testing::HasSubstr("unknown exception"));
}

}  // namespace
}  // namespace host
