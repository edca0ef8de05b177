/*
 * Converts text between UTF-8 and the Windows API's wchar_t through the shared UTF-16 routines,
 * and builds Win32 error texts: the system's message, trimmed and converted with to_utf8, then the
 * code as an HRESULT in parentheses.
 */
#include "host/win32/text.h"

#include <cstdio>

#include "host/base/utf16.h"

namespace host::win32 {

// to_wide copies units one by one and to_utf8 reinterprets the wide buffer as char16_t, and both
// need a 2-byte wchar_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Windows API's text is UTF-16");

std::wstring to_wide(std::string_view utf8) {
  std::u16string units = utf8_to_utf16_lossy(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string to_utf8(std::wstring_view wide) {
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string error_text(DWORD code) {
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  // When FormatMessageW finds no message, `message` stays null and the text is empty, which gives
  // "Unknown error".
  std::wstring_view text(message ? message : L"", message ? length : 0);
  // Trailing CR, LF and spaces are cut so the code follows the message on the same line.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.remove_suffix(1);
  std::string out = text.empty() ? "Unknown error" : to_utf8(text);
  if (message)
    LocalFree(message);
  char hresult[16];
  // Code 5 prints 0x80070005 and code 0 prints 0x00000000; these ten characters and the terminator
  // fit in 16 bytes.
  std::snprintf(hresult, sizeof hresult, "0x%08lX",
                static_cast<unsigned long>(static_cast<ULONG>(HRESULT_FROM_WIN32(code))));
  return out + " (" + hresult + ")";
}

}  // namespace host::win32
