// The video surface as a window's picture layer: libVLC renders 32-bit RGB frames into the
// layer's buffers, and the layer paints the newest one under the web view.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/app/frame_layer.h"
#include "vlc/engine.h"
#include "vlc/video_surface.h"

namespace vlc {

// The largest picture rendered: larger streams are scaled down by libVLC to fit in it.
inline constexpr uint32_t kMaxFrameSide = 4096;

// What one player's callbacks reach through their plain pointer, from libVLC's video-output
// thread, while the main thread may detach it. Once detached, the player renders into a buffer
// of its own and nothing reaches the layer.
class FrameBinding final : public SurfaceBinding {
 public:
  FrameBinding(host::FrameLayer* layer, const VlcEngine* engine, libvlc_media_player_t* player)
      : layer_(layer), engine_(engine), player_(player) {}
  void detach() override;

  // The callbacks' work.
  unsigned format(char* chroma,
                  unsigned* width,
                  unsigned* height,
                  unsigned* pitches,
                  unsigned* lines);
  void cleanup();
  void* lock(void** planes);
  void unlock();
  void display();

 private:
  struct AlignedFree {
    void operator()(uint8_t* p) const;
  };

  host::FrameView current_view() const;

  std::mutex mutex_;
  std::condition_variable written_;
  host::FrameLayer* layer_;  // null once detached
  bool writing_ = false;     // between lock and unlock (or display) of a layer's buffer
  // Where a detached player renders the pictures it still makes, of the format it was given.
  std::unique_ptr<uint8_t, AlignedFree> spare_;
  const VlcEngine* const engine_;
  libvlc_media_player_t* const player_;
  // The picture's size and the size it is rendered at; the video-output thread only.
  uint32_t source_width_ = 0, source_height_ = 0, frame_width_ = 0, frame_height_ = 0;
};

class FrameSurface final : public VideoSurface {
 public:
  FrameSurface(std::weak_ptr<host::Window> window, std::shared_ptr<host::FrameLayer> layer)
      : window_(std::move(window)), layer_(std::move(layer)) {}

  void hide() override;
  void place(const SurfaceRect& rect) override;
  std::span<const char* const> binding_functions() const override;
  std::shared_ptr<SurfaceBinding> bind(libvlc_media_player_t* player,
                                       std::span<void* const> functions) override;
  void use_engine(const VlcEngine& engine) override { engine_ = &engine; }

  // The rectangle in the window's logical units for a scale factor: each edge divided and
  // rounded, the result kept within the 32-bit range.
  static host::LogicalRect to_logical(const SurfaceRect& rect, double scale);

 private:
  std::weak_ptr<host::Window> window_;  // for its scale factor
  std::shared_ptr<host::FrameLayer> layer_;
  const VlcEngine* engine_ = nullptr;
};

}  // namespace vlc
