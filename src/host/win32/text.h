// Texts between our UTF-8 and the Windows API's UTF-16, and the system's error descriptions.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace host::win32 {

std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

// The system's message for a Win32 error code, followed by the code as an HRESULT, for example
// "Access denied. (0x80070005)".
std::string error_text(DWORD code);

}  // namespace host::win32
