// Start with the session on Windows: a value of the current user's Run key.
#pragma once

#include <string>

#include "host/app/autostart.h"

namespace host::win32 {

// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run
inline constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value `value_name` of the Run key. Each call opens the key afresh and closes it before it
// returns; the registry is the only state.
class RunKeyStore final : public AutostartStore {
 public:
  explicit RunKeyStore(std::wstring value_name) : value_name_(std::move(value_name)) {}

  // A REG_SZ or REG_EXPAND_SZ value whose data, less trailing NULs, is valid UTF-16.
  bool entry_readable() const override;
  // The quoted path as REG_SZ, replacing the value's data and type.
  Result<void> write(const std::filesystem::path& program) override;
  // Deleting a missing value is an error.
  Result<void> remove() override;

 private:
  std::wstring value_name_;
};

}  // namespace host::win32
