/*
 * Implements the Windows surface as a child window of the main window. Hiding and placing call
 * ShowWindow and SetWindowPos on that window. Binding hands its handle to the
 * libvlc_media_player_set_hwnd pointer the caller looked up. No SurfaceBinding is returned, since
 * libVLC then draws into the window itself. Creation registers a black-background class and makes
 * a hidden 1 × 1 child.
 */
#include "vlc/win32/window_surface.h"

#include <string>

namespace vlc {
namespace {

constexpr const char* kBindingFunctions[] = {"libvlc_media_player_set_hwnd"};

}  // namespace

void WindowSurface::hide() {
  ShowWindow(window_, SW_HIDE);
}

void WindowSurface::place(const SurfaceRect& rect) {
  // Fixes the combined flag value at 0x50 at compile time.
  static_assert((SWP_SHOWWINDOW | SWP_NOACTIVATE) == 0x50);
  SetWindowPos(window_, HWND_BOTTOM, rect.x, rect.y, rect.width, rect.height,
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

std::span<const char* const> WindowSurface::binding_functions() const {
  return kBindingFunctions;
}

std::shared_ptr<SurfaceBinding> WindowSurface::bind(libvlc_media_player_t* player,
                                                    std::span<void* const> functions) {
  // functions[0] is the pointer looked up for kBindingFunctions[0], cast back to that function's
  // own type before the call.
  reinterpret_cast<decltype(::libvlc_media_player_set_hwnd)*>(functions[0])(player, window_);
  return nullptr;
}

host::Result<std::unique_ptr<WindowSurface>> create_window_surface(HWND main_window) {
  WNDCLASSW window_class{};
  window_class.style = 0;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kSurfaceClass;
  RegisterClassW(&window_class);

  // No WS_VISIBLE, so the window stays hidden until the first place(); WS_DISABLED keeps it from
  // taking input.
  HWND surface = CreateWindowExW(0, kSurfaceClass, L"", WS_CHILD | WS_DISABLED, 0, 0, 1, 1,
                                 main_window, nullptr, nullptr, nullptr);
  if (!surface)
    return host::unexpected(std::string(kSurfaceCreationFailed));
  return std::make_unique<WindowSurface>(surface);
}

}  // namespace vlc
