/*
 * Checks is_valid_utf8 and utf8_lossy together on well-formed text, on ill-formed and cut-short
 * sequences, and on an embedded NUL.
 */
#include "host/base/utf8.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string bytes;
    bool valid;
    // The number of replacements follows utf8_sequence's `bad` count. In the overlong case, 0xC0
    // is no lead byte and 0xAF is not one either, so each byte is replaced on its own: two
    // replacements.
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", true,
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
      {"caf\xE9", false, "caf\xEF\xBF\xBD"},                            // Latin-1
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82", false, "\xEF\xBF\xBD"},  // cut short: one replacement for the prefix
      {"a\xE2\x82"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {std::string("\0x", 2), true, std::string("\0x", 2)},
  };
  // Using the same input for both checks keeps validity and lossy output in agreement: valid input
  // must pass through unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

}  // namespace
}  // namespace host
