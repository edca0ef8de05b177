// The system folders on Windows: known folders and the program file's module path.
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "host/app/system_folders.h"
#include "host/win32/text.h"

namespace host {
namespace {

// Asks the shell for one known folder; `name` only feeds the error text. HRESULT_CODE keeps the
// low 16 bits of the failure, and error_text prints them back as a Win32 HRESULT.
Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const char* name) {
  wchar_t* path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr)) {
    // The shell's buffer must be freed on failure too, and CoTaskMemFree accepts the null it may
    // have been left as.
    CoTaskMemFree(path);
    return unexpected(std::string("cannot find the ") + name +
                      " folder: " + win32::error_text(HRESULT_CODE(hr)));
  }
  // The path is copied into the result before the shell's buffer is released.
  std::filesystem::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

Result<std::filesystem::path> user_roaming_data_folder() {
  return known_folder(FOLDERID_RoamingAppData, "roaming application data");
}

Result<std::filesystem::path> user_local_data_folder() {
  return known_folder(FOLDERID_LocalAppData, "local application data");
}

// The same folder as the local data one, so it also fails in the same cases.
Result<std::filesystem::path> user_cache_folder() {
  return user_local_data_folder();
}

Result<std::filesystem::path> running_program_file() {
  // The buffer grows until the whole path fits: paths may exceed MAX_PATH.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // A truncated path returns the buffer size, so n equal to the size means try again larger. For
    // a 300-character path, 260 is too small and 520 returns 300, to which the string is cut.
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0)
      return unexpected("cannot find the running program: " + win32::error_text(GetLastError()));
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path);
    }
    // Doubling from 260 reaches 16640, then 33280; a path still truncated at 33280 ends the loop
    // with this error instead of growing without end.
    if (path.size() >= 32768)
      return unexpected(std::string("cannot find the running program: its path is too long"));
    path.resize(path.size() * 2);
  }
}

}  // namespace host
