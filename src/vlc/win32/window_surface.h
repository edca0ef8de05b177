// The video surface on Windows: a child window of the main window into which libVLC draws
// (libvlc_media_player_set_hwnd). Black, borderless and disabled, it sits at the bottom of the
// main window's children, under the web view.
#pragma once

#include <windows.h>

#include <memory>

#include "vlc/video_surface.h"

namespace vlc {

inline constexpr wchar_t kSurfaceClass[] = L"TivenzaVLC";

class WindowSurface final : public VideoSurface {
 public:
  explicit WindowSurface(HWND window) : window_(window) {}

  HWND window() const { return window_; }

  // ShowWindow(SW_HIDE); the result is not looked at.
  void hide() override;
  // SetWindowPos(HWND_BOTTOM, x, y, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE): the bottom
  // of the z-order among the main window's children, moved, sized and shown, not activated; the
  // result is not looked at.
  void place(const SurfaceRect& rect) override;
  std::span<const char* const> binding_functions() const override;
  std::shared_ptr<SurfaceBinding> bind(libvlc_media_player_t* player,
                                       std::span<void* const> functions) override;

 private:
  HWND window_;  // never destroyed: it ends with its parent
};

// Registers the class "TivenzaVLC" (the result is not looked at: a second registration fails and
// changes nothing), then creates the surface on `main_window` at (0, 0), 1 × 1, hidden; a failed
// creation gives "Création de la surface VLC impossible".
host::Result<std::unique_ptr<WindowSurface>> create_window_surface(HWND main_window);

}  // namespace vlc
