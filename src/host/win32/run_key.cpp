/*
 * Reads, writes and deletes one value of the current user's Run key through the RegistryCalls
 * table, so tests can record or refuse calls. Each method opens the key into an OpenKey guard that
 * closes it on every return. Reading opens with read access only, while writing and removing
 * create or open the key with read and write access. entry_readable checks the value's type and
 * the UTF-16 validity of its data; write stores the quoted path as REG_SZ.
 */
#include "host/win32/run_key.h"

#include <windows.h>

#include <vector>

#include "host/base/path_text.h"
#include "host/base/utf16.h"
#include "host/win32/text.h"

namespace host::win32 {
namespace {

// Ties the header's numeric access constants to KEY_READ and KEY_READ | KEY_WRITE.
static_assert(kRunKeyReadAccess == KEY_READ && kRunKeyReadWriteAccess == (KEY_READ | KEY_WRITE));

// Closes the key on every path.
struct OpenKey {
  explicit OpenKey(const RegistryCalls& registry) : registry(registry) {}
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (key)
      registry.close_key(key);
  }
  const RegistryCalls& registry;
  // Stays null until an open succeeds, so a failed open leaves nothing to close.
  HKEY key = nullptr;
};

// Opens the key with read and write access, creating it when it is missing.
LSTATUS open_for_writing(OpenKey& run) {
  return run.registry.create_key(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 kRunKeyReadWriteAccess, nullptr, &run.key, nullptr);
}

}  // namespace

bool RunKeyStore::entry_readable() const {
  OpenKey run(registry_);
  if (registry_.open_key(HKEY_CURRENT_USER, kRunKey, 0, kRunKeyReadAccess, &run.key) !=
      ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  // With no buffer, the first query fetches only the type and the size in bytes.
  if (registry_.query_value(run.key, value_name_.c_str(), nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // One extra element covers an odd byte count: 21 bytes gives 10 + 1 = 11 units, which is 22
  // bytes.
  std::vector<char16_t> data(size / sizeof(char16_t) + 1);
  // The type is checked again because the value may have changed between the two queries.
  if (registry_.query_value(run.key, value_name_.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  // Uses the second query's size in whole code units. Stripping every trailing NUL lets data with
  // several terminators, or with none, pass the check.
  std::u16string_view text(data.data(), size / sizeof(char16_t));
  while (!text.empty() && text.back() == u'\0')
    text.remove_suffix(1);
  return is_valid_utf16(text);
}

Result<void> RunKeyStore::write(const std::filesystem::path& program) {
  OpenKey run(registry_);
  if (LSTATUS status = open_for_writing(run); status != ERROR_SUCCESS)
    return unexpected(error_text(static_cast<DWORD>(status)));
  // The path's text form, unpaired surrogates replaced, between two double quotes.
  std::wstring data = to_wide(quoted_program_path(path_from_text(path_text(program))));
  // Counts the terminating NUL: 10 characters take 22 bytes.
  const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  if (LSTATUS status = registry_.set_value(run.key, value_name_.c_str(), 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(data.c_str()), bytes);
      status != ERROR_SUCCESS)
    return unexpected(error_text(static_cast<DWORD>(status)));
  return {};
}

Result<void> RunKeyStore::remove() {
  OpenKey run(registry_);
  if (LSTATUS status = open_for_writing(run); status != ERROR_SUCCESS)
    return unexpected(error_text(static_cast<DWORD>(status)));
  // A missing value gives the registry's failure status, which is returned as an error.
  if (LSTATUS status = registry_.delete_value(run.key, value_name_.c_str());
      status != ERROR_SUCCESS)
    return unexpected(error_text(static_cast<DWORD>(status)));
  return {};
}

}  // namespace host::win32
