/*
 * Tests RunKeyStore against the real current-user Run key, each test under a value named after
 * itself that is deleted before and after the test. The fixture's stored reads the raw type and
 * data without expansion, and store_raw plants arbitrary data, so tests can set up values and
 * inspect what write leaves behind. RecordingRegistry wraps the real calls: it logs each open,
 * create, set and close with its access, counts the open keys, and refuses opening or setting on
 * demand.
 */
#include "host/win32/run_key.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace host::win32 {
namespace {

// Each test has a value of its own: the tests run at once in one Wine prefix.
class RunKeyAutostart : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Widens the test's name one char at a time, which assumes ASCII names.
    name_ = L"Tivenza-" + std::wstring(info->name(), info->name() + std::strlen(info->name()));
    // Clears any value an interrupted earlier run left behind.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str());
  }
  void TearDown() override { RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str()); }

  // The value's type and data as the registry holds them; type REG_NONE when it is missing.
  std::pair<DWORD, std::wstring> stored() const {
    DWORD type = REG_NONE, size = 0;
    // RRF_NOEXPAND keeps REG_EXPAND_SZ text as stored; this first call fetches only the size.
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, &size) != ERROR_SUCCESS)
      return {REG_NONE, L""};
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1);
    RegGetValueW(HKEY_CURRENT_USER, kRunKey, name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                 data.data(), &size);
    // The size includes the terminator, so the returned string keeps its NUL, which is why the
    // expected strings end in L'\0'.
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
  // A missing value is not readable.
  EXPECT_FALSE(store.entry_readable());
  const std::filesystem::path program = L"C:\\Program Files\\Tivenza Desktop\\tivenza-desktop.exe";
  // The second round writes over the value the first one made.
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
  // 0xEA is kept as ê, and the unpaired 0xD800 is expected back as U+FFFD.
  const wchar_t lone[] = {L'C', L':', L'\\', L'B', 0xEA, L't', L'a', wchar_t(0xD800),
                          L'.', L'e', L'x',  L'e', 0};
  ASSERT_TRUE(store.write(lone));
  EXPECT_EQ(stored().second, L"\"C:\\B\u00EAta\uFFFD.exe\"" + std::wstring(1, L'\0'));
  EXPECT_TRUE(store.entry_readable());
}

TEST_F(RunKeyAutostart, ExpandableTextCountsAsEnabled) {
  const wchar_t data[] = L"\"%LOCALAPPDATA%\\Tivenza\\tivenza-desktop.exe\"";
  // sizeof counts the terminating NUL.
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
    // Each planted case replaces the previous REG_SZ, so write must change the type back.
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
  // Reading never rewrites a value, even one pointing elsewhere.
  EXPECT_EQ(stored().second, std::wstring(data, std::size(data)));
}

TEST_F(RunKeyAutostart, DataWithTrailingNulsOrWithoutItsNulReads) {
  const wchar_t padded[] = L"\"C:\\a.exe\"\0\0";
  store_raw(REG_SZ, padded, sizeof padded);
  EXPECT_TRUE(RunKeyStore(name_).entry_readable());
  const wchar_t bare[] = L"\"C:\\a.exe\"";
  // Taking one wchar_t off the size stores the data without its terminator.
  store_raw(REG_SZ, bare, sizeof bare - sizeof(wchar_t));
  EXPECT_TRUE(RunKeyStore(name_).entry_readable());
}

// The real registry, with each open, create and close recorded, and a chosen call refused.
struct RecordingRegistry {
  std::vector<std::string> calls;
  int open_keys = 0;
  // Refuses both open_key and create_key with this status.
  LSTATUS refuse_open = ERROR_SUCCESS;
  LSTATUS refuse_set = ERROR_SUCCESS;

  RegistryCalls calls_into() {
    RegistryCalls r;
    r.open_key = [this](HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
      calls.push_back("open " + hex(access) + " options " + std::to_string(options));
      if (refuse_open != ERROR_SUCCESS)
        return refuse_open;
      LSTATUS status = RegOpenKeyExW(root, path, options, access, key);
      // Only successful opens are counted, so a refused open must produce no close.
      open_keys += status == ERROR_SUCCESS;
      return status;
    };
    r.create_key = [this](HKEY root, LPCWSTR path, DWORD reserved, LPWSTR cls, DWORD options,
                          REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY key,
                          LPDWORD disposition) {
      // " with more" would show that an optional pointer was passed; the store passes none.
      calls.push_back("create " + hex(access) + " options " + std::to_string(options) +
                      (cls || security || disposition ? " with more" : ""));
      if (refuse_open != ERROR_SUCCESS)
        return refuse_open;
      LSTATUS status =
          RegCreateKeyExW(root, path, reserved, cls, options, access, security, key, disposition);
      open_keys += status == ERROR_SUCCESS;
      return status;
    };
    r.set_value = [this](HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                         DWORD size) {
      calls.push_back("set");
      if (refuse_set != ERROR_SUCCESS)
        return refuse_set;
      return RegSetValueExW(key, name, reserved, type, data, size);
    };
    r.close_key = [this](HKEY key) {
      calls.push_back("close");
      // Each close lowers the count, so zero at the end means each open had exactly one close.
      --open_keys;
      return RegCloseKey(key);
    };
    return r;
  }

  static std::string hex(REGSAM access) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(access));
    return text;
  }
};

TEST_F(RunKeyAutostart, ReadsWithReadAccessWritesWithBothAndClosesEveryKey) {
  RecordingRegistry registry;
  RunKeyStore store(name_, registry.calls_into());
  EXPECT_FALSE(store.entry_readable());
  ASSERT_TRUE(store.write(L"C:\\a.exe"));
  EXPECT_TRUE(store.entry_readable());
  ASSERT_TRUE(store.remove());
  // The order is: read opens and closes; write creates, sets and closes; read again; remove
  // creates and closes. query_value and delete_value are not wrapped, so they do not appear.
  EXPECT_EQ(registry.calls,
            (std::vector<std::string>{"open 0x20019 options 0", "close", "create 0x2001F options 0",
                                      "set", "close", "open 0x20019 options 0", "close",
                                      "create 0x2001F options 0", "close"}));
  EXPECT_EQ(registry.open_keys, 0);
}

TEST_F(RunKeyAutostart, AKeyThatCannotBeOpenedAndARefusedWrite) {
  const wchar_t data[] = L"\"D:\\Old\\tivenza-desktop.exe\"";
  store_raw(REG_SZ, data, sizeof data);
  RecordingRegistry registry;
  RunKeyStore store(name_, registry.calls_into());

  registry.refuse_open = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(store.entry_readable());
  // Both calls fail with the refused status, and since no key was opened, nothing is closed.
  for (const Result<void>& refused : {store.write(L"C:\\a.exe"), store.remove()}) {
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().ends_with(" (0x80070005)")) << refused.error();
  }
  EXPECT_EQ(registry.open_keys, 0);
  EXPECT_EQ(std::count(registry.calls.begin(), registry.calls.end(), "close"), 0);

  registry.refuse_open = ERROR_SUCCESS;
  registry.refuse_set = ERROR_ACCESS_DENIED;
  auto refused = store.write(L"C:\\a.exe");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with(" (0x80070005)")) << refused.error();
  // A refused set still closes the key it opened.
  EXPECT_EQ(registry.calls.back(), "close");
  EXPECT_EQ(registry.open_keys, 0);
  // The planted value survives the refused write unchanged.
  EXPECT_EQ(stored(),
            (std::pair<DWORD, std::wstring>{REG_SZ, std::wstring(data, std::size(data))}));
}

}  // namespace
}  // namespace host::win32
