/*
 * Table tests that check validity and UTF-8 output for each UTF-16 input, and a reverse conversion
 * for the valid ones, plus a test of replacement for ill-formed UTF-8.
 */
#include "host/base/utf16.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(Utf16, ValidityAndConversionBothWays) {
  struct Case {
    std::u16string units;
    bool valid;
    std::string utf8;  // the units as UTF-8, unpaired surrogates as U+FFFD
  } cases[] = {
      {u"C:\\Program Files\\Tivenza", true, "C:\\Program Files\\Tivenza"},
      {u"caf\u00E9 \u20AC \U0001F3AC", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
      {std::u16string{u'a', 0xD800, u'b'}, false,
       "a\xEF\xBF\xBD"
       "b"},                                                   // lone high surrogate
      {std::u16string{0xDC00, u'x'}, false, "\xEF\xBF\xBDx"},  // lone low surrogate
      {std::u16string{u'x', 0xD83C}, false, "x\xEF\xBF\xBD"},  // cut before its pair
      {std::u16string{u'\0', u'x'}, true, std::string("\0x", 2)},
      {u"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf16(c.units), c.valid) << c.utf8;
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.utf8);
    // Only valid input can round-trip: a replaced surrogate cannot be recovered.
    if (c.valid) {
      EXPECT_EQ(utf8_to_utf16_lossy(c.utf8), c.units) << c.utf8;
    }
  }
}

TEST(Utf16, IllFormedUtf8BecomesReplacementCharacters) {
  // A lone lead byte becomes one replacement, and a cut-short sequence before "b" also becomes
  // just one, leaving the following byte intact.
  EXPECT_EQ(utf8_to_utf16_lossy("caf\xE9"), u"caf\uFFFD");
  EXPECT_EQ(utf8_to_utf16_lossy("a\xE2\x82"
                                "b"),
            u"a\uFFFDb");
}

}  // namespace
}  // namespace host
