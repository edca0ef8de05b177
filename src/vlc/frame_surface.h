// The video surface as a window's picture layer: libVLC renders 32-bit RGB frames into the
// layer's buffers, and the layer paints the newest one under the web view.
#pragma once

#include <memory>

#include "host/app/frame_layer.h"
#include "vlc/engine.h"
#include "vlc/video_surface.h"

namespace vlc {

// The largest picture rendered: larger streams are scaled down by libVLC to fit in it.
inline constexpr uint32_t kMaxFrameSide = 4096;

class FrameSurface final : public VideoSurface {
 public:
  FrameSurface(std::weak_ptr<host::Window> window, std::shared_ptr<host::FrameLayer> layer)
      : window_(std::move(window)), layer_(std::move(layer)) {}

  void hide() override;
  void place(const SurfaceRect& rect) override;
  std::span<const char* const> binding_functions() const override;
  void bind(libvlc_media_player_t* player, std::span<void* const> functions) override;
  void use_engine(const VlcEngine& engine) override { binding_.engine = &engine; }

  // The rectangle in the window's logical units for a scale factor: each edge divided and
  // rounded, the result kept within the 32-bit range.
  static host::LogicalRect to_logical(const SurfaceRect& rect, double scale);

 private:
  std::weak_ptr<host::Window> window_;  // for its scale factor
  std::shared_ptr<host::FrameLayer> layer_;

 public:
  // What libVLC's callbacks reach through their plain pointer: the surface lives for the
  // process, and a player is stopped (its callbacks over) before the next one is bound.
  struct Binding {
    host::FrameLayer* layer = nullptr;
    const VlcEngine* engine = nullptr;
    libvlc_media_player_t* player = nullptr;
    // The picture's size and the size it is rendered at; libVLC's video thread only.
    uint32_t source_width = 0, source_height = 0, frame_width = 0, frame_height = 0;
  };

 private:
  Binding binding_;
};

}  // namespace vlc
