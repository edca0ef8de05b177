#include "host/win32/run_key.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace host::win32 {
namespace {

// Each test has a value of its own: the tests run at once in one Wine prefix.
class RunKeyAutostart : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    name_ = L"Tivenza-" + std::wstring(info->name(), info->name() + std::strlen(info->name()));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str());
  }
  void TearDown() override { RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str()); }

  // The value's type and data as the registry holds them; type REG_NONE when it is missing.
  std::pair<DWORD, std::wstring> stored() const {
    DWORD type = REG_NONE, size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, &size) != ERROR_SUCCESS)
      return {REG_NONE, L""};
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1);
    RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                 data.data(), &size);
    return {type, std::wstring(data.data(), size / sizeof(wchar_t))};
  }

  void store_raw(DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), type, data, size),
              ERROR_SUCCESS);
  }

  std::wstring name_;
};

TEST_F(RunKeyAutostart, EnableTwiceThenDisableThenDisableAgain) {
  RunKeyStore store(name_);
  EXPECT_FALSE(store.entry_readable());
  const std::filesystem::path program = L"C:\\Program Files\\Tivenza Desktop\\tivenza-desktop.exe";
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(store.write(program));
    EXPECT_TRUE(store.entry_readable());
    // The path with its spaces, quoted and nothing else; the size counts the NUL.
    EXPECT_EQ(stored(), (std::pair<DWORD, std::wstring>{
                            REG_SZ, L"\"C:\\Program Files\\Tivenza Desktop\\tivenza-desktop.exe\"" +
                                        std::wstring(1, L'\0')}));
  }
  ASSERT_TRUE(store.remove());
  EXPECT_FALSE(store.entry_readable());
  EXPECT_EQ(stored().first, DWORD(REG_NONE));
  // The value is gone: deleting it again is the registry's "not found", with its HRESULT.
  auto again = store.remove();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().ends_with(" (0x80070002)")) << again.error();
}

TEST_F(RunKeyAutostart, ThePathsTextFormBetweenQuotes) {
  RunKeyStore store(name_);
  const wchar_t lone[] = {L'C', L':', L'\\', L'B', 0xEA, L't', L'a', wchar_t(0xD800),
                          L'.', L'e', L'x',  L'e', 0};
  ASSERT_TRUE(store.write(lone));
  EXPECT_EQ(stored().second, L"\"C:\\B\u00EAta\uFFFD.exe\"" + std::wstring(1, L'\0'));
  EXPECT_TRUE(store.entry_readable());
}

TEST_F(RunKeyAutostart, ExpandableTextCountsAsEnabled) {
  const wchar_t data[] = L"\"%LOCALAPPDATA%\\Tivenza\\tivenza-desktop.exe\"";
  store_raw(REG_EXPAND_SZ, data, sizeof data);
  EXPECT_TRUE(RunKeyStore(name_).entry_readable());
}

TEST_F(RunKeyAutostart, OtherTypesAndBadTextCountAsDisabledAndEnablingReplacesThem) {
  const DWORD number = 1;
  const wchar_t lone_surrogate[] = {L'"', wchar_t(0xD800), L'"', 0};
  const struct {
    DWORD type;
    const void* data;
    DWORD size;
  } cases[] = {
      {REG_DWORD, &number, sizeof number},
      {REG_SZ, lone_surrogate, sizeof lone_surrogate},
      {REG_BINARY, "\"C:\\x.exe\"", 10},
  };
  for (const auto& c : cases) {
    store_raw(c.type, c.data, c.size);
    RunKeyStore store(name_);
    EXPECT_FALSE(store.entry_readable()) << c.type;
    ASSERT_TRUE(store.write(L"C:\\Tivenza\\tivenza-desktop.exe"));
    EXPECT_EQ(stored().first, DWORD(REG_SZ)) << c.type;
    EXPECT_TRUE(store.entry_readable());
  }
}

TEST_F(RunKeyAutostart, AValueOfAnotherCopyCountsAsEnabledAndStaysAsItIs) {
  const wchar_t data[] = L"\"D:\\Old\\tivenza-desktop.exe\"";
  store_raw(REG_SZ, data, sizeof data);
  EXPECT_TRUE(RunKeyStore(name_).entry_readable());
  EXPECT_EQ(stored().second, std::wstring(data, std::size(data)));
}

TEST_F(RunKeyAutostart, DataWithTrailingNulsOrWithoutItsNulReads) {
  const wchar_t padded[] = L"\"C:\\a.exe\"\0\0";
  store_raw(REG_SZ, padded, sizeof padded);
  EXPECT_TRUE(RunKeyStore(name_).entry_readable());
  const wchar_t bare[] = L"\"C:\\a.exe\"";
  store_raw(REG_SZ, bare, sizeof bare - sizeof(wchar_t));
  EXPECT_TRUE(RunKeyStore(name_).entry_readable());
}

}  // namespace
}  // namespace host::win32
