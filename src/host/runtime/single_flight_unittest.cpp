#include "host/runtime/single_flight.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace host {
namespace {

using ::testing::ElementsAre;

// Calls driven by one thread with poll(), so that they arrive in the order spawned. Each task
// waits on a timer that the test cancels, so that it ends when the test says.
class SingleFlightTest : public ::testing::Test {
 protected:
  void call(std::string outcome, bool throws = false) {
    asio::co_spawn(io_, flight_.run([this, outcome, throws]() -> asio::awaitable<std::string> {
      ++starts_;
      asio::steady_timer gate(io_, asio::steady_timer::time_point::max());
      gates_.push_back(&gate);
      asio::error_code cancelled;
      co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
      if (throws)
        throw std::runtime_error("task failed");
      co_return outcome;
    }),
                   [this](std::exception_ptr e, std::string value) {
                     answers_.push_back(e ? "exception" : value);
                   });
  }
  void drain() {
    io_.restart();
    io_.poll();
  }
  // Lets the task under way end.
  void open_gate() {
    ASSERT_FALSE(gates_.empty());
    gates_.back()->cancel();
    gates_.pop_back();
    drain();
  }

  asio::io_context io_;
  SingleFlight<std::string> flight_;
  std::vector<asio::steady_timer*> gates_;
  int starts_ = 0;
  std::vector<std::string> answers_;
};

TEST_F(SingleFlightTest, CallsDuringATaskGetItsOutcomeAndALaterCallStartsAnother) {
  call("first");
  drain();
  call("second");
  call("third");
  drain();
  EXPECT_EQ(starts_, 1);
  EXPECT_TRUE(answers_.empty());
  open_gate();
  EXPECT_THAT(answers_, ElementsAre("first", "first", "first"));

  call("fourth");
  drain();
  EXPECT_EQ(starts_, 2);
  open_gate();
  EXPECT_EQ(answers_.back(), "fourth");
}

TEST_F(SingleFlightTest, WhenTheTaskThrowsTheWaitingCallsBeginAgain) {
  call("first", /*throws=*/true);
  drain();
  call("second");
  call("third");
  drain();
  open_gate();
  EXPECT_THAT(answers_, ElementsAre("exception"));
  EXPECT_EQ(starts_, 2);  // one of the waiting calls runs its own task
  open_gate();
  EXPECT_THAT(answers_, ElementsAre("exception", "second", "second"));
}

}  // namespace
}  // namespace host
