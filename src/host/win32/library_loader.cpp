#include "host/win32/library_loader.h"

#include <windows.h>

#include <string>

namespace host::win32 {
namespace {

// The loader's text for a failed call: the call's name, and whether the system gave a code.
std::string failure(const char* call, DWORD code) {
  std::string text = std::string(call) + " failed";
  if (code == 0)
    text += ", but system did not report the error";
  return text;
}

class WindowsLoader final : public LibraryLoader {
 public:
  // The folder stays the process's DLL search folder; nothing resets it.
  Result<void> set_search_folder(const std::filesystem::path& folder) override {
    if (!SetDllDirectoryW(folder.c_str()))
      return unexpected(failure("SetDllDirectoryW", GetLastError()));
    return {};
  }

  Result<LibraryHandle> load(const std::filesystem::path& path) override {
    // A missing dependency must fail the call, not stop the process on the system's dialog.
    DWORD previous_mode = 0;
    const BOOL mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_mode);
    SetLastError(0);
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, 0);
    const DWORD code = GetLastError();
    if (mode_set)
      SetThreadErrorMode(previous_mode, nullptr);
    if (!module)
      return unexpected(failure("LoadLibraryExW", code));
    return static_cast<LibraryHandle>(module);
  }

  Result<void*> find(LibraryHandle library, const char* name) override {
    SetLastError(0);
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!address)
      return unexpected(failure("GetProcAddress", GetLastError()));
    return reinterpret_cast<void*>(address);
  }

  void unload(LibraryHandle library) override { FreeLibrary(static_cast<HMODULE>(library)); }
};

}  // namespace

LibraryLoader& library_loader() {
  static WindowsLoader loader;
  return loader;
}

}  // namespace host::win32
