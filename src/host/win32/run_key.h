// Start with the session on Windows: a value of the current user's Run key.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "host/app/autostart.h"

namespace host::win32 {

// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run
inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

inline constexpr REGSAM kRunKeyReadAccess = 0x20019;       // KEY_READ
inline constexpr REGSAM kRunKeyReadWriteAccess = 0x2001F;  // KEY_READ | KEY_WRITE

// The registry functions the store calls, with the signatures of their Win32 namesakes; tests
// stand in for some of them.
struct RegistryCalls {
  std::function<LSTATUS(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY)> open_key = RegOpenKeyExW;
  std::function<
      LSTATUS(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD)>
      create_key = RegCreateKeyExW;
  std::function<LSTATUS(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD)> query_value =
      RegQueryValueExW;
  std::function<LSTATUS(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD)> set_value =
      RegSetValueExW;
  std::function<LSTATUS(HKEY, LPCWSTR)> delete_value = RegDeleteValueW;
  std::function<LSTATUS(HKEY)> close_key = RegCloseKey;
};

// The value `value_name` of the Run key. Each call opens the key afresh and closes it before it
// returns; the registry is the only state.
class RunKeyStore final : public AutostartStore {
 public:
  explicit RunKeyStore(std::wstring value_name, RegistryCalls registry = {})
      : value_name_(std::move(value_name)), registry_(std::move(registry)) {}

  // A REG_SZ or REG_EXPAND_SZ value whose data, less trailing NULs, is valid UTF-16.
  bool entry_readable() const override;
  // The quoted path as REG_SZ, replacing the value's data and type.
  Result<void> write(const std::filesystem::path& program) override;
  // Deleting a missing value is an error.
  Result<void> remove() override;

 private:
  std::wstring value_name_;
  RegistryCalls registry_;
};

}  // namespace host::win32
