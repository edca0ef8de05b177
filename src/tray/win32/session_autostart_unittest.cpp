/*
 * Checks, against the current user's real registry, that the store from session_autostart_store
 * lets set_autostart write and remove the program's Run value, and that autostart_enabled follows
 * it.
 */
#include "tray/win32/session_autostart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/win32/run_key.h"
#include "tray/autostart.h"

namespace tivenza::tray {
namespace {

// The data of the Run key's value "Tivenza", or nothing when it is missing.
std::optional<std::wstring> run_value() {
  // The first call passes no buffer, so it only reports the data's size in bytes, terminating null
  // included.
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, host::win32::kRunKey, L"Tivenza", RRF_RT_REG_SZ, nullptr,
                   nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The byte count is turned into wchar_t units, plus one zero-filled element so the buffer always
  // ends in a null.
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1);
  RegGetValueW(HKEY_CURRENT_USER, host::win32::kRunKey, L"Tivenza", RRF_RT_REG_SZ, nullptr,
               data.data(), &size);
  return std::wstring(data.data());
}

TEST(SessionAutostart, TheSwitchWritesAndRemovesTheValueNamedTivenza) {
  // Any leftover value is deleted first so the test starts with autostart off; a value already
  // missing is not an error here.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, host::win32::kRunKey, L"Tivenza");
  auto store = session_autostart_store();
  const ProgramPath program = [] {
    return host::Result<std::filesystem::path>(L"C:\\Program Files\\Tivenza\\tivenza-desktop.exe");
  };
  EXPECT_FALSE(autostart_enabled(*store));
  ASSERT_TRUE(set_autostart(*store, true, program));
  // The program path is stored inside double quotes, so the space in Program Files does not split
  // the command.
  EXPECT_EQ(run_value(), L"\"C:\\Program Files\\Tivenza\\tivenza-desktop.exe\"");
  EXPECT_TRUE(autostart_enabled(*store));
  ASSERT_TRUE(set_autostart(*store, false, program));
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_FALSE(autostart_enabled(*store));
}

}  // namespace
}  // namespace tivenza::tray
