/*
 * Tests the argument readers against a table of payloads, and the resolver's rules of answering
 * once and rejecting when dropped. Each reader case parses its payload into a call, reads key "v"
 * of command "cmd", and checks the outcome. For any rejection, it also checks that the text names
 * the key and the command in backticks. The resolver tests count how often the callback runs
 * across copies, moves, scopes and threads.
 */
#include "host/ipc/command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace host {
namespace {

CommandCall call_with(std::string_view payload_json) {
  CommandCall call;
  call.name = "cmd";
  // Every payload in these tests is valid JSON, so the parse result is dereferenced without a
  // check.
  call.payload = *parse_json(payload_json);
  return call;
}

// One reading rule: a payload, the reader, and the value it must give (or that it refuses).
TEST(CommandArgs, ReadingRules) {
  enum Kind { kText, kBool, kF64, kF32, kI32, kI64 };
  struct Case {
    const char* payload;
    Kind kind;
    bool ok;
    // Expected numbers are compared as doubles. For example, 9223372036854775807 is expected as
    // its double conversion, 2^63.
    double number = 0;  // the value read, for numbers
  } cases[] = {
      {R"({"v":"x"})", kText, true},
      {R"({"v":""})", kText, true},
      {R"({"v":1})", kText, false},
      {R"({"v":null})", kText, false},
      {R"({"v":true})", kBool, true},
      {R"({"v":1})", kBool, false},
      {R"({"v":0})", kBool, false},
      {R"({"v":"true"})", kBool, false},
      {R"({"v":12})", kF64, true, 12.0},
      {R"({"v":-1.5})", kF64, true, -1.5},
      {R"({"v":"1"})", kF64, false},
      {R"({"v":null})", kF64, false},
      {R"({"v":2})", kF32, true, 2.0},
      {R"({"v":0.1})", kF32, true, double(0.1f)},
      {R"({"v":1e300})", kF32, true, std::numeric_limits<double>::infinity()},
      {R"({"v":-1e300})", kF32, true, -std::numeric_limits<double>::infinity()},
      {R"({"v":3})", kI32, true, 3},
      {R"({"v":-1})", kI32, true, -1},
      {R"({"v":-2147483648})", kI32, true, -2147483648.0},
      {R"({"v":2147483647})", kI32, true, 2147483647.0},
      {R"({"v":2147483648})", kI32, false},
      {R"({"v":-2147483649})", kI32, false},
      {R"({"v":3.0})", kI32, false},
      {R"({"v":3e0})", kI32, false},
      {R"({"v":10.5})", kI32, false},
      {R"({"v":"3"})", kI32, false},
      {R"({"v":9223372036854775807})", kI64, true, 9223372036854775807.0},
      {R"({"v":-9223372036854775808})", kI64, true, -9223372036854775808.0},
      {R"({"v":9223372036854775808})", kI64, false},
      {R"({"v":-5})", kI64, true, -5},
      {R"({"v":3.0})", kI64, false},
      {R"({"v":"9223372036854775807"})", kI64, false},
      {R"({"V":1})", kI32, false},
      {R"({})", kI32, false},
      {R"([1])", kI32, false},
      {R"(null)", kI32, false},
      {R"("v")", kText, false},
  };
  for (const Case& c : cases) {
    CommandCall call = call_with(c.payload);
    // check returns whether the read succeeded, so values are compared only when there is a value
    // to compare.
    auto check = [&](const auto& r) {
      EXPECT_EQ(r.has_value(), c.ok) << c.payload << " kind " << c.kind;
      if (!r.has_value()) {
        // The template keyword is needed because the type of r depends on the generic lambda's
        // parameter.
        const std::string text = r.error().template get<std::string>();
        EXPECT_NE(text.find("`v`"), std::string::npos) << text;
        EXPECT_NE(text.find("`cmd`"), std::string::npos) << text;
      }
      return r.has_value();
    };
    switch (c.kind) {
      case kText:
        check(command_text_arg("cmd", "v", call));
        break;
      case kBool:
        check(command_bool_arg("cmd", "v", call));
        break;
      case kF64:
        if (auto r = command_f64_arg("cmd", "v", call); check(r)) {
          EXPECT_EQ(*r, c.number) << c.payload;
        }
        break;
      case kF32:
        if (auto r = command_f32_arg("cmd", "v", call); check(r)) {
          // For 0.1 the expected value is double(0.1f), the float nearest 0.1 widened back, not
          // 0.1 itself.
          EXPECT_EQ(double(*r), c.number) << c.payload;
        }
        break;
      case kI32:
        // 3.0 and 3e0 parse as JSON floats, so the integer readers refuse them even though they
        // are whole.
        if (auto r = command_int_arg("cmd", "v", call); check(r)) {
          EXPECT_EQ(double(*r), c.number) << c.payload;
        }
        break;
      case kI64:
        if (auto r = command_i64_arg("cmd", "v", call); check(r)) {
          EXPECT_EQ(double(*r), c.number) << c.payload;
        }
        break;
    }
  }
}

TEST(CommandArgs, RawBytesFailEveryReader) {
  CommandCall call;
  call.payload = std::vector<uint8_t>{1, 2, 3};
  // A byte payload fails with a text that still names the key and the command.
  auto r = command_f64_arg("vlc_seek", "time", call);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().get<std::string>().find("`time`"), std::string::npos);
  EXPECT_NE(r.error().get<std::string>().find("`vlc_seek`"), std::string::npos);
  EXPECT_FALSE(command_text_arg("c", "k", call));
}

TEST(CommandArgs, FloatRoundsToNearestNearTheTop) {
  const float max = std::numeric_limits<float>::max();
  // 3.4028235e38 is below the halfway point to the next power of two, so it gives the float
  // maximum. 3.5e38 is past it and gives infinity.
  CommandCall just_below = call_with(R"({"v":3.4028235e38})");
  EXPECT_EQ(*command_f32_arg("c", "v", just_below), max);
  CommandCall beyond = call_with(R"({"v":3.5e38})");
  EXPECT_TRUE(std::isinf(*command_f32_arg("c", "v", beyond)));
}

TEST(CommandResolver, AnswersOnceFromAnyCopy) {
  int answers = 0;
  bool last_ok = false;
  CommandResolver a([&](bool ok, Json) {
    ++answers;
    last_ok = ok;
  });
  // b shares a's channel, so the resolve through a and the reject through b race for the same
  // single answer.
  CommandResolver b = a;
  EXPECT_FALSE(b.answered());
  a.resolve(1);
  b.reject("no");
  a.resolve(2);
  // Only a.resolve(1) reached the callback. The reject and the second resolve were dropped.
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(last_ok);
  EXPECT_TRUE(b.answered());
}

TEST(CommandResolver, RejectsWhenTheLastCopyGoesAwayUnanswered) {
  std::vector<std::pair<bool, Json>> answers;
  auto record = [&](bool ok, Json value) { answers.emplace_back(ok, std::move(value)); };
  {
    CommandResolver a(record);
    CommandResolver b = a;
    { CommandResolver moved = std::move(a); }
    EXPECT_TRUE(answers.empty()) << "a copy is still alive";
  }
  // The rejection comes only when b leaves its scope, because b was the last copy.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
  EXPECT_EQ(answers[0].second, Json(std::string(kCommandUnansweredError)));

  // An answered call is not answered again; one dropped on another thread is rejected there.
  answers.clear();
  { CommandResolver(record).resolve(7); }
  // The lambda's resolver is the only copy. It is dropped along with the thread's callable, and
  // the rejection is recorded before join returns.
  std::thread([r = CommandResolver(record)] {}).join();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].first);
  EXPECT_FALSE(answers[1].first);
}

}  // namespace
}  // namespace host
