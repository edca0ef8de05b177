#include "host/base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace host {
namespace {

TEST(Json, WritesCompactlyInInsertionOrder) {
  Json v;
  v["received"] = 0;
  v["total"] = nullptr;
  v["installing"] = false;
  v["a"] = Json::array({1, "x", Json::object()});
  EXPECT_EQ(write_json(v), R"({"received":0,"total":null,"installing":false,"a":[1,"x",{}]})");
}

TEST(Json, WritesDoublesInShortestFormKeepingWholeValuesFloat) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {3.0, "3.0"},
      {-2.0, "-2.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_json(Json(c.value)), c.text) << c.value;
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parse_json(c.text)->get<double>(), c.value) << c.text;
    }
  }
}

TEST(Json, ReplacesInvalidUtf8InsteadOfThrowing) {
  EXPECT_EQ(write_json(Json(std::string("a\xff"
                                        "b"))),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(Json, ParseReportsErrorsAsValues) {
  EXPECT_TRUE(parse_json(" {\"a\":1} "));
  EXPECT_FALSE(parse_json("{\"a\":1} x"));
  EXPECT_FALSE(parse_json(""));
  EXPECT_TRUE(parse_json("3")->is_number_unsigned());
  EXPECT_TRUE(parse_json("3.0")->is_number_float());
}

}  // namespace
}  // namespace host
