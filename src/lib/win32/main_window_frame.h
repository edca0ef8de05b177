// The main window's frame handling on Windows: a subclass of its window procedure that applies
// the frame rule (lib/main_window_frame.h) to the non-client size calculation.
#pragma once

#include <windows.h>

namespace tivenza {

// Tells this subclass apart from others on the same window.
inline constexpr UINT_PTR kMainWindowSubclassId = 0x54565A46;

// Answers WM_NCCALCSIZE itself (0, the proposed rectangle kept as the client area) when the
// maximized window's proposed rectangle is its whole monitor; passes every other message on.
// Keeps no state.
LRESULT CALLBACK main_window_subclass_proc(HWND window,
                                           UINT message,
                                           WPARAM wparam,
                                           LPARAM lparam,
                                           UINT_PTR subclass_id,
                                           DWORD_PTR reference_data);

// Installs main_window_subclass_proc on the main window, before the host's window procedure.
// Its result is not looked at: without the subclass the window works on without the rule.
void install_main_window_frame(HWND window);

}  // namespace tivenza
