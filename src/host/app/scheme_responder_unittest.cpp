/*
 * Tests that a SchemeResponder and its copies deliver only one answer, send a fallback when none
 * is given, and report cancellation from a shared flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "host/app/app_builder.h"

namespace host {
namespace {

TEST(SchemeResponderTest, EveryRequestIsAnsweredExactlyOnce) {
  std::vector<int> answers;
  auto record = [&answers](SchemeResponse r) { answers.push_back(r.status); };
  {
    SchemeResponder responder(record);
    SchemeResponder copy = responder;
    copy.respond({204, {}, {}});
    responder.respond({200, {}, {}});
  }
  // The copy answered first with 204, so the original's later 200 is dropped.
  EXPECT_EQ(answers, (std::vector<int>{204}));

  // Gone unanswered: the fallback, once, when the last copy goes.
  answers.clear();
  {
    SchemeResponder responder(record);
    responder.set_fallback({502, {}, {}});
    SchemeResponder copy = responder;
    { SchemeResponder moved = std::move(responder); }
    EXPECT_TRUE(answers.empty());
  }
  EXPECT_EQ(answers, (std::vector<int>{502}));
  answers.clear();
  { SchemeResponder responder(record); }
  // With no fallback set, an unanswered responder answers 500 when it goes.
  EXPECT_EQ(answers, (std::vector<int>{500}));

  // Answered from many threads at once: still one answer.
  std::atomic<int> count = 0;
  {
    SchemeResponder responder([&count](SchemeResponse) { ++count; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([responder]() mutable { responder.respond({200, {}, {}}); });
    for (std::thread& t : threads)
      t.join();
  }
  EXPECT_EQ(count, 1);
}

TEST(SchemeResponderTest, CancelledFollowsTheBackendsFlag) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  SchemeResponder responder([](SchemeResponse) {}, flag);
  SchemeResponder without([](SchemeResponse) {});
  EXPECT_FALSE(responder.cancelled());
  *flag = true;
  EXPECT_TRUE(responder.cancelled());
  EXPECT_TRUE(SchemeResponder(responder).cancelled());
  // A responder made without a flag never reports cancelled.
  EXPECT_FALSE(without.cancelled());
}

}  // namespace
}  // namespace host
