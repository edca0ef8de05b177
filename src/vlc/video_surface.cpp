/*
 * Keeps the process's one VideoSurface in a slot behind a PoisonMutex. The first call that
 * succeeds creates it on the window labelled kMainWindowLabel, and every call then places or hides
 * it. The work runs inside contained with kSurfaceUnavailable. reset_video_surface_for_testing
 * swaps in a new, empty slot.
 */
#include "vlc/video_surface.h"

#include <optional>
#include <utility>

#include "host/app/app.h"
#include "host/base/poison_mutex.h"
#include "vlc/engine.h"

namespace vlc {
namespace {

using SurfaceSlot = host::PoisonMutex<std::unique_ptr<VideoSurface>>;

// The process-wide surface: created by the first successful call, never destroyed (but by tests).
SurfaceSlot*& surface_slot() {
  // The slot pointer is returned by reference so that the reset can replace it.
  static SurfaceSlot* slot = new SurfaceSlot();
  return slot;
}
SurfaceSlot& video_surface() {
  return *surface_slot();
}

}  // namespace

host::Result<VideoSurface*> ensure_video_surface(host::App& app, const SurfaceRect& rect) {
  return contained(kSurfaceUnavailable, [&]() -> host::Result<VideoSurface*> {
    auto guard = video_surface().lock();
    // A failed lock gives kSurfaceUnavailable and touches nothing.
    if (!guard)
      return host::unexpected(std::string(kSurfaceUnavailable));
    std::unique_ptr<VideoSurface>& surface = **guard;
    if (!surface) {
      std::shared_ptr<host::Window> window = app.window_by_label(kMainWindowLabel);
      if (!window)
        return host::unexpected(std::string(kNoMainWindow));
      auto created = create_video_surface(window);
      // A failed creation leaves the slot empty, so the next call tries again.
      if (!created)
        return host::unexpected(std::move(created).error());
      surface = std::move(*created);
    }
    // Width or height of 1, 0 or less hides; a 2 × 2 rectangle is placed.
    if (rect.width < 2 || rect.height < 2)
      surface->hide();
    else
      surface->place(rect);
    return surface.get();
  });
}

void reset_video_surface_for_testing() {
  // The fresh slot is installed before the old one, with its surface, is deleted.
  delete std::exchange(surface_slot(), new SurfaceSlot());
}

}  // namespace vlc
