// The video surface: one per process, on the main window, created on first use and then only
// placed or hidden; a player is bound to it to draw its picture there.
#pragma once

#include <vlc/vlc.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "host/base/result.h"

namespace host {
class App;
class Window;
}  // namespace host

namespace vlc {

struct VlcEngine;

inline constexpr std::string_view kSurfaceUnavailable = "Surface VLC indisponible";
inline constexpr std::string_view kNoMainWindow = "Fenêtre Tivenza introuvable";
inline constexpr std::string_view kSurfaceCreationFailed = "Création de la surface VLC impossible";
inline constexpr std::string_view kMainWindowLabel = "tivenza";

// In the main window's client coordinates, physical pixels.
struct SurfaceRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// What a bound player's video callbacks reach; it must live until the player is released.
class SurfaceBinding {
 public:
  virtual ~SurfaceBinding() = default;
  // Parts the player from the surface: from then on its callbacks leave the surface alone (a
  // picture being written into the surface's buffer is waited for), and the picture is black.
  virtual void detach() = 0;
};

class VideoSurface {
 public:
  virtual ~VideoSurface() = default;

  virtual void hide() = 0;
  virtual void place(const SurfaceRect& rect) = 0;

  // The libVLC functions that bind a player to this surface, in lookup and call order; vlc_open
  // looks them up where the window-handle setter stands in its list.
  virtual std::span<const char* const> binding_functions() const = 0;
  // Binds `player`, given the functions of binding_functions() in that order, once the player
  // bound before is detached. The picture is black until the player's first frame. Gives what
  // the player's callbacks reach (none when libVLC draws into a window itself).
  virtual std::shared_ptr<SurfaceBinding> bind(libvlc_media_player_t* player,
                                               std::span<void* const> functions) = 0;
  // The engine of the players bound next, for a surface that asks libVLC more while it draws.
  virtual void use_engine(const VlcEngine&) {}
};

// Makes the surface of this platform on the main window; its error is the host's text, or
// "Création de la surface VLC impossible".
host::Result<std::unique_ptr<VideoSurface>> create_video_surface(
    const std::shared_ptr<host::Window>& main_window);

// Creates the surface when there is none yet, then hides it (width or height below 2) or
// places it at the rectangle. Main thread.
host::Result<VideoSurface*> ensure_video_surface(host::App& app, const SurfaceRect& rect);

// Tests: forgets the surface and a poisoned lock, as if the process had just started.
void reset_video_surface_for_testing();

}  // namespace vlc
