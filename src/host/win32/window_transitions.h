// The Desktop Window Manager's animated transitions of one window, switched off and on.
#pragma once

#include <windows.h>

#include "host/base/result.h"

namespace host::win32 {

// DWMWA_TRANSITIONS_FORCEDISABLED, a 4-byte BOOL.
inline constexpr DWORD kTransitionsForceDisabled = 3;

using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// Sets the attribute on `window` from the calling thread; the attribute's own result is not
// looked at (the window manager may be off, or the window gone by then). An error only when
// `window` is not a Win32 window. `set_attribute` is DwmSetWindowAttribute but in tests.
Result<void> set_transitions_disabled(HWND window,
                                      bool disabled,
                                      DwmSetWindowAttributeFn set_attribute = nullptr);

}  // namespace host::win32
