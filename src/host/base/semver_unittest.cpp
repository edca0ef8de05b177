/*
 * Checks that valid versions parse into the expected fields and print back unchanged, that
 * malformed text is rejected, and that precedence follows a fixed ascending list.
 */
#include "host/base/semver.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(SemVer, ParsesAndPrintsBack) {
  struct Case {
    const char* text;
    SemVer want;
  } cases[] = {
      {"0.4.6", {0, 4, 6, "", ""}},
      {"1.2.3-beta.1", {1, 2, 3, "beta.1", ""}},
      {"1.2.3+build.7", {1, 2, 3, "", "build.7"}},
      {"10.0.0-rc.1+exp.sha.5114f85", {10, 0, 0, "rc.1", "exp.sha.5114f85"}},
      {"1.0.0-0a.-x", {1, 0, 0, "0a.-x", ""}},
  };
  for (const Case& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.want) << c.text;
    // Printing must reproduce the input exactly, including the pre-release and build parts.
    EXPECT_EQ(to_string(*v), c.text);
  }
}

TEST(SemVer, RejectsMalformedVersions) {
  // Each text breaks one rule: a wrong field count, empty text, a prefix, leading zeros in the
  // core or pre-release, an empty pre-release, build or identifier, a disallowed character, a
  // number beyond uint64_t, or a leading space.
  for (const char* text :
       {"0.4", "0.4.6.1", "", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0+", "1.0.0-01",
        "1.0.0-a..b", "1.0.0-a_b", "1..0", "1.0.x", "18446744073709551616.0.0", " 1.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
}

TEST(SemVer, PrecedenceFollowsTheStandardOrder) {
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                           "1.1.0",       "2.0.0",         "10.0.0"};
  // Each neighbouring pair is checked in both orders, so the sign must flip.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SemVer a = *parse_semver(ordered[i]), b = *parse_semver(ordered[i + 1]);
    EXPECT_LT(compare_precedence(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_precedence(b, a), 0);
  }
  // Versions that differ only in build metadata compare equal.
  EXPECT_EQ(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), 0);
}

}  // namespace
}  // namespace host
