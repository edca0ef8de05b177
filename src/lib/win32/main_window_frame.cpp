/*
 * Applies the main window's frame rule on Windows through a comctl32 window subclass. The subclass
 * intercepts WM_NCCALCSIZE only when wParam is set and the window is maximized. It then converts
 * the proposed rectangle and the nearest monitor's rectangle to ScreenRect and asks
 * frame_rule_keeps_whole_monitor. When the rule agrees it answers 0, which keeps the proposed
 * rectangle as the client area; otherwise the message goes down the chain to the host's procedure.
 */
#include "lib/win32/main_window_frame.h"

#include <commctrl.h>

#include "lib/main_window_frame.h"

namespace tivenza {
namespace {

// Copies RECT's edges into ScreenRect's 32-bit fields, in the order left, top, right, bottom.
ScreenRect screen_rect(const RECT& r) {
  return {static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), static_cast<int32_t>(r.right),
          static_cast<int32_t>(r.bottom)};
}

}  // namespace

LRESULT CALLBACK main_window_subclass_proc(HWND window,
                                           UINT message,
                                           WPARAM wparam,
                                           LPARAM lparam,
                                           UINT_PTR,
                                           DWORD_PTR) {
  // With wParam zero, lParam is a bare RECT rather than NCCALCSIZE_PARAMS, so that case and any
  // non-maximized window go straight to the default.
  if (message == WM_NCCALCSIZE && wparam != 0 && IsZoomed(window)) {
    // With wParam set, lParam is an NCCALCSIZE_PARAMS whose first rectangle is the proposed
    // window rectangle.
    const RECT& proposed = reinterpret_cast<const NCCALCSIZE_PARAMS*>(lparam)->rgrc[0];
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // If GetMonitorInfoW fails, monitor stays empty and the rule decides without it.
    std::optional<ScreenRect> monitor;
    if (GetMonitorInfoW(MonitorFromRect(&proposed, MONITOR_DEFAULTTONEAREST), &info))
      monitor = screen_rect(info.rcMonitor);
    // Returning 0 without touching rgrc[0] leaves the whole proposed rectangle as client area, and
    // the host's procedure never sees the message.
    if (frame_rule_keeps_whole_monitor(true, true, monitor, screen_rect(proposed)))
      return 0;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

void install_main_window_frame(HWND window) {
  // Reference data is 0, since the procedure keeps no state.
  SetWindowSubclass(window, main_window_subclass_proc, kMainWindowSubclassId, 0);
}

}  // namespace tivenza
