/*
 * Exercises the reader and writer declared in json.h: the exact text written for values and
 * doubles, written doubles reading back to identical bits, how repeated object members resolve,
 * which inputs are refused and how errors report their position, and that deep nesting is bounded
 * on read and handled without recursion on write. Parsed results are mostly checked by writing
 * them out again, so several tests also depend on write_json being right.
 */
#include "host/base/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace host {
namespace {

// Wraps inner in depth brackets; for example, nested(2, "1") is "[[1]]". With no inner, the
// innermost array is empty.
std::string nested(size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(Json, WritesCompactlyInInsertionOrder) {
  Json v;
  v["received"] = 0;
  v["total"] = nullptr;
  v["installing"] = false;
  v["a"] = Json::array({1, -2, "x\"\\\n\x01/", Json::object(), Json::array()});
  // The largest uint64_t must be written whole, not as a double.
  v["u"] = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(write_json(v),
            R"({"received":0,"total":null,"installing":false,"a":[1,-2,"x\"\\\n\u0001/",{},[]],)"
            R"("u":18446744073709551615})");
}

// As JavaScript's Number-to-String writes them, with ".0" on whole values.
TEST(Json, WritesDoublesInShortestFormKeepingWholeValuesFloat) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {-2.0, "-2.0"},
      {3600.0, "3600.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {23.47058, "23.47058"},
      {2400.0000953674316, "2400.0000953674316"},
      {29.97002997002997, "29.97002997002997"},
      {30000.0 / 1001.0, "29.97002997002997"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-1.25e-8, "-1.25e-8"},
      {1e20, "100000000000000000000.0"},
      {123456789012345680000.0, "123456789012345680000.0"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  // Each finite case must also parse back as a float and with identical bits. The ".0" or exponent
  // keeps it from reading as an integer, and the bit check is what tells -0.0 from 0.0.
  for (const Case& c : cases) {
    EXPECT_EQ(write_json(Json(c.value)), c.text) << c.value;
    if (std::isfinite(c.value)) {
      auto back = parse_json(c.text);
      ASSERT_TRUE(back) << c.text;
      EXPECT_TRUE(back->is_number_float()) << c.text;
      EXPECT_EQ(std::bit_cast<uint64_t>(back->get<double>()), std::bit_cast<uint64_t>(c.value))
          << c.text;
    }
  }
}

TEST(Json, EveryFiniteDoubleReadsBackFromItsText) {
  // A fixed seed keeps the 200000 random bit patterns the same on every run.
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 200000; ++i) {
    const double value = std::bit_cast<double>(random());
    // Random bits include infinities and NaNs, which are written as null and so cannot read back
    // as numbers.
    if (!std::isfinite(value))
      continue;
    const std::string text = write_json(Json(value));
    auto back = parse_json(text);
    ASSERT_TRUE(back) << text;
    ASSERT_TRUE(back->is_number_float()) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(back->get<double>()), std::bit_cast<uint64_t>(value)) << text;
  }
}

TEST(Json, ReplacesInvalidUtf8InsteadOfThrowing) {
  // The lone \xff byte is not valid UTF-8 and is replaced, while the valid two-byte sequence after
  // "b" passes through unchanged.
  EXPECT_EQ(write_json(Json(std::string("a\xff"
                                        "b\xC3\xA9"))),
            "\"a\xEF\xBF\xBD"
            "b\xC3\xA9\"");
}

TEST(Json, ReadsValuesOfEveryKind) {
  auto v = parse_json(
      " {\"a\":[1,-1,18446744073709551615,-9223372036854775808,18446744073709551616,1.0,-0.0,"
      "2e3,1e-400],\"b\":\"\\u00e9\\ud83d\\ude00\\n\\/\",\"c\":{\"d\":true,\"e\":false,\"f\":null},"
      "\"a\":\"last\"} ");
  ASSERT_TRUE(v) << v.error();
  // A repeated key keeps its first place and takes the last value.
  EXPECT_EQ(write_json(*v),
            "{\"a\":\"last\",\"b\":\"\xC3\xA9\xF0\x9F\x98\x80\\n/\","
            "\"c\":{\"d\":true,\"e\":false,\"f\":null}}");
  // Parsed separately because in the first text the repeated key replaces this array.
  // 18446744073709551616 is one above the uint64_t maximum and so becomes a double, while
  // -9223372036854775808 just fits int64_t. 1e-400 underflows to zero rather than failing as 1e400
  // does.
  auto numbers = parse_json(
      "[1,-1,18446744073709551615,-9223372036854775808,18446744073709551616,1.0,-0.0,2e3,1e-400]");
  ASSERT_TRUE(numbers);
  const Json& n = *numbers;
  EXPECT_TRUE(n[0].is_number_unsigned());
  EXPECT_TRUE(n[1].is_number_integer() && n[1].get<int64_t>() == -1);
  EXPECT_EQ(n[2].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(n[3].get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(n[4].is_number_float());
  EXPECT_TRUE(n[5].is_number_float());
  EXPECT_TRUE(std::signbit(n[6].get<double>()));
  EXPECT_EQ(n[7].get<double>(), 2000.0);
  EXPECT_EQ(n[8].get<double>(), 0.0);
}

TEST(Json, ARepeatedMemberKeepsItsFirstPlaceAndItsLastValue) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"z":1,"y":2,"x":3,"y":4,"z":5,"w":6})", R"({"z":5,"y":4,"x":3,"w":6})"},
      // Each object on its own, at any depth; an object value replaced by a later scalar.
      {R"({"o":{"k":1,"k":[{"k":2,"k":3}]},"o":{"k":4,"j":5,"k":6}})", R"({"o":{"k":6,"j":5}})"},
      {R"([{"a":1,"a":2},{"a":3}])", R"([{"a":2},{"a":3}])"},
      {R"({"":1,"":{},"x":null})", R"({"":{},"x":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(write_json(*v), c.written);
  }

  // Many members, each written twice in two passes: the first pass's order, the second's values.
  std::string text = "{";
  // 7919 and 2000 share no factor, so (i * 7919) % 2000 visits every key from 0 to 1999 once per
  // pass in a scrambled order; for example, i = 1 gives "1919". First-pass values are i and
  // second-pass values are 10000 + i.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 2000; ++i)
      text += (text.size() > 1 ? ",\"" : "\"") + std::to_string((i * 7919) % 2000) +
              "\":" + std::to_string(pass * 10000 + i);
  }
  text += "}";
  auto v = parse_json(text);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->size(), 2000u);
  size_t index = 0;
  for (const auto& [key, value] : v->items()) {
    const int i = static_cast<int>(index++);
    EXPECT_EQ(key, std::to_string((i * 7919) % 2000));
    EXPECT_EQ(value, 10000 + i);
  }
  // Key "0" comes from i = 0 in both passes, so it holds 10000.
  EXPECT_EQ(v->at("0"), 10000);
}

TEST(Json, RefusesWhatIsNotOneJsonText) {
  const char* bad[] = {
      "",
      " ",
      "{\"a\":1} x",
      "[1,]",
      "[1 2]",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1,}",
      "01",
      "1.",
      "1e",
      "-",
      "+1",
      ".5",
      "tru",
      "nul",
      "\"a",
      "\"\\x\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"a\x01\"",
      "\"\xff\"",
      "\xEF\xBB\xBF{}",
      "1e400",
      "-1e400",
      "[",
      "{",
      "{\"a\":",
  };
  for (const char* text : bad) {
    auto v = parse_json(text);
    EXPECT_FALSE(v) << text;
    if (!v) {
      EXPECT_NE(v.error().find(" at line 1 column "), std::string::npos) << v.error();
    }
  }
  // A line break advances the line count, and the column starts again on the new line.
  EXPECT_EQ(parse_json("[1,\n  x]").error(), "expected value at line 2 column 3");
  // Only white space may follow the value, not even after a NUL.
  EXPECT_FALSE(parse_json(std::string_view("{}\0x", 4)));
  EXPECT_FALSE(parse_json(std::string_view("{}\0", 3)));
}

TEST(Json, BoundsNestingWithoutRecursion) {
  // Exactly 256 arrays around a number is the deepest accepted; one more level must fail with the
  // nesting message.
  EXPECT_TRUE(parse_json(nested(kJsonMaxDepth, "1")));
  auto deeper = parse_json(nested(kJsonMaxDepth + 1, "1"));
  ASSERT_FALSE(deeper);
  EXPECT_NE(deeper.error().find("nesting deeper than"), std::string::npos) << deeper.error();
  // Far deeper than any stack would take, objects and arrays alike.
  std::string objects;
  // Neither input is closed. What matters is that reading 300000 levels returns an error instead
  // of exhausting the stack.
  for (int i = 0; i < 300000; ++i)
    objects += "{\"a\":";
  EXPECT_FALSE(parse_json(objects));
  EXPECT_FALSE(parse_json(nested(300000)));

  // An unbounded reader walks any depth in constant stack.
  struct Count : JsonEvents {
    // depth counts the containers open now, and deepest is the highest value depth has reached.
    size_t deepest = 0, depth = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number(std::string_view) override { return true; }
    bool string(std::string&) override { return true; }
    bool start_object() override { return open(); }
    bool key(std::string&) override { return true; }
    // The comma operator decrements depth and then yields true.
    bool end_object() override { return --depth, true; }
    bool start_array() override { return open(); }
    bool end_array() override { return --depth, true; }
    bool open() {
      deepest = std::max(deepest, ++depth);
      return true;
    }
  } count;
  // The largest size_t as max_depth leaves the depth unbounded, so all million nested empty arrays
  // must be walked.
  EXPECT_TRUE(read_json(nested(1000000), count, std::numeric_limits<size_t>::max()));
  EXPECT_EQ(count.deepest, 1000000u);
}

TEST(Json, WritesDeepValuesWithoutRecursion) {
  // Built by hand: the reader would refuse this depth.
  Json root = Json::array();
  // inner always points at the innermost empty array, so each pass adds one {"k":[...]} level
  // below the last.
  Json* inner = &root;
  for (int i = 0; i < 300000; ++i) {
    inner->push_back(Json::object());
    inner = &inner->back();
    (*inner)["k"] = Json::array();
    inner = &(*inner)["k"];
  }
  const std::string text = write_json(root);
  // Each level writes {"k":[ and ]}, 8 characters in all, and the outer array adds 2.
  EXPECT_EQ(text.size(), 2 + 300000 * std::strlen("{\"k\":[]}"));
  EXPECT_TRUE(text.starts_with("[{\"k\":[{\"k\":["));
  EXPECT_TRUE(text.ends_with("]}]}]"));
}

TEST(Json, EventsStopWithTheReadersMessageAndPosition) {
  struct RefuseNumbers : JsonEvents {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    // fail stores the message and returns false, which stops the reader at the number.
    bool number(std::string_view) override { return fail("no numbers here"); }
    bool string(std::string&) override { return true; }
    bool start_object() override { return true; }
    bool key(std::string&) override { return true; }
    bool end_object() override { return true; }
    bool start_array() override { return true; }
    bool end_array() override { return true; }
  } refuse;
  auto read = read_json("[\"a\",\n 12]", refuse, kJsonMaxDepth);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "no numbers here at line 2 column 3");
}

}  // namespace
}  // namespace host
