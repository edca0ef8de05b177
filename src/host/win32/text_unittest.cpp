/*
 * Checks that error_text ends in the code as an HRESULT right after a trimmed message,
 * ERROR_SUCCESS included. It also checks that the conversions keep accented text and replace an
 * unpaired surrogate.
 */
#include "host/win32/text.h"

#include <gtest/gtest.h>

namespace host::win32 {
namespace {

TEST(WindowsText, ErrorTextIsTheSystemMessageAndTheCodeAsAnHresult) {
  const std::pair<DWORD, std::string_view> cases[] = {
      {ERROR_FILE_NOT_FOUND, " (0x80070002)"},
      {ERROR_ACCESS_DENIED, " (0x80070005)"},
      {ERROR_SUCCESS, " (0x00000000)"},
  };
  for (auto [code, hresult] : cases) {
    std::string text = error_text(code);
    ASSERT_GT(text.size(), hresult.size()) << text;
    EXPECT_TRUE(text.ends_with(hresult)) << text;
    // The character before " (" must not be a newline, which shows that the message's line end was
    // cut.
    EXPECT_NE(text[text.size() - hresult.size() - 1], '\n') << text;
  }
}

TEST(WindowsText, ConversionsKeepTextAndReplaceUnpairedSurrogates) {
  EXPECT_EQ(to_wide("C:\\Programmes\\Tivenza Bêta\\tivenza.exe"),
            L"C:\\Programmes\\Tivenza B\u00EAta\\tivenza.exe");
  EXPECT_EQ(to_utf8(L"caf\u00E9"), "caf\xC3\xA9");
  // 0xD800 is a high surrogate followed by 'b', so it is unpaired; EF BF BD is U+FFFD in UTF-8.
  const wchar_t lone[] = {L'a', wchar_t(0xD800), L'b', 0};
  EXPECT_EQ(to_utf8(lone),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace host::win32
