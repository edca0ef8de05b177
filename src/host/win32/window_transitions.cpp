/*
 * Sets or clears the window manager's forced-off transitions attribute on one window, after
 * checking that the handle names a live window. It goes through the injected setter when one is
 * given and DwmSetWindowAttribute otherwise.
 */
#include "host/win32/window_transitions.h"

#include <dwmapi.h>

#include <string>

namespace host::win32 {

Result<void> set_transitions_disabled(HWND window,
                                      bool disabled,
                                      DwmSetWindowAttributeFn set_attribute) {
  // A destroyed window's handle fails IsWindow, so neither null nor stale handles reach the
  // setter.
  if (!window || !IsWindow(window))
    return unexpected(std::string("not a Win32 window"));
  // Fails the build if the header's constant ever differs from the SDK's value.
  static_assert(DWMWA_TRANSITIONS_FORCEDISABLED == kTransitionsForceDisabled);
  // A BOOL is 4 bytes, the size passed. The setter's HRESULT is discarded, so success only means
  // the handle was a window.
  const BOOL value = disabled ? TRUE : FALSE;
  (set_attribute ? set_attribute : DwmSetWindowAttribute)(window, kTransitionsForceDisabled, &value,
                                                          sizeof value);
  return {};
}

}  // namespace host::win32
