/*
 * Connects a libVLC player to a window's frame layer through libVLC's memory-rendering callbacks.
 * bind registers free functions that cast the opaque pointer back to a FrameBinding. format picks
 * the render size and buffer layout, lock hands libVLC a layer buffer or the spare one, and unlock
 * and display end the frame, display also passing the view that fit_view computes from the
 * player's aspect and crop. mutex_, writing_ and written_ let detach, called from another thread,
 * wait for a write in progress before cutting the layer off. FrameSurface places and hides the
 * layer, turning surface rects into the window's logical units.
 */
#include "vlc/frame_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/app/window.h"
#include "vlc/frame_fit.h"

namespace vlc {
namespace {

// The caller looks these up in this order, and bind reads functions[0] as the format setter and
// functions[1] as the callback setter.
constexpr const char* kBindingFunctions[] = {"libvlc_video_set_format_callbacks",
                                             "libvlc_video_set_callbacks"};

// libVLC's callbacks run on its video-output thread; `opaque` is the player's FrameBinding.
FrameBinding& binding_of(void* opaque) {
  // The pointer is the one bind gave to libvlc_video_set_callbacks, so it stays valid only while
  // the shared_ptr that bind returns is kept.
  return *static_cast<FrameBinding*>(opaque);
}

unsigned format_callback(void** opaque,
                         char* chroma,
                         unsigned* width,
                         unsigned* height,
                         unsigned* pitches,
                         unsigned* lines) {
  // libVLC passes the format callback a pointer to the opaque value, not the value itself.
  return binding_of(*opaque).format(chroma, width, height, pitches, lines);
}

void cleanup_callback(void* opaque) {
  binding_of(opaque).cleanup();
}

void* lock_callback(void* opaque, void** planes) {
  return binding_of(opaque).lock(planes);
}

void unlock_callback(void* opaque, void*, void* const*) {
  binding_of(opaque).unlock();
}

void display_callback(void* opaque, void*) {
  binding_of(opaque).display();
}

// Divides, rounds half away from zero and clamps before the cast so out-of-range values saturate;
// for example 3 at scale 2 gives 2, and -3 gives -2.
int32_t scaled(int64_t v, double scale) {
  double s = std::round(double(v) / scale);
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(s, lo, hi));
}

}  // namespace

void FrameBinding::AlignedFree::operator()(uint8_t* p) const {
  std::free(p);
}

unsigned FrameBinding::format(char* chroma,
                              unsigned* width,
                              unsigned* height,
                              unsigned* pitches,
                              unsigned* lines) {
  // The sizes offered here are the decoder's, padded and not in the picture's proportions; the
  // picture's own size comes from the player (looked up now, like every libVLC function).
  uint32_t w = *width, h = *height;
  decltype(::libvlc_video_get_size)* get_size = nullptr;
  std::string missing;
  unsigned visible_w = 0, visible_h = 0;
  // The decoder's padded sizes are kept when the engine or the function is missing, the call
  // fails, or it reports a zero side.
  if (engine_ && VLC_LOOKUP(*engine_, libvlc_video_get_size, get_size, missing) &&
      get_size(player_, 0, &visible_w, &visible_h) == 0 && visible_w && visible_h) {
    w = visible_w;
    h = visible_h;
  }
  // Stored before any shrink, because fit_view reads crop numbers in the picture's own pixels.
  source_width_ = w;
  source_height_ = h;
  // Both sides use the tighter ratio, so proportions hold: 7680 × 4320 gives min(0.533, 0.948) and
  // becomes 4096 × 2304. The max keeps a very thin side from truncating to zero.
  if (w > kMaxFrameSide || h > kMaxFrameSide) {
    double shrink = std::min(double(kMaxFrameSide) / w, double(kMaxFrameSide) / h);
    w = std::max<uint32_t>(1, static_cast<uint32_t>(w * shrink));
    h = std::max<uint32_t>(1, static_cast<uint32_t>(h * shrink));
  }
  std::lock_guard lock(mutex_);
  // Answering zero buffers makes libVLC treat the format as failed; this happens once detached or
  // when the layer refuses the size.
  if (!layer_)
    return 0;
  std::optional<host::FrameFormat> format = layer_->configure(w, h);
  if (!format)
    return 0;
  // Rows are padded to 32 bytes, so the size is a multiple of the alignment.
  const size_t bytes = size_t(format->pitch) * format->lines;
  // Reallocated on every format, so the spare always matches the pitch and line count answered
  // below.
  spare_.reset(static_cast<uint8_t*>(std::aligned_alloc(32, bytes)));
  if (!spare_)
    return 0;
  frame_width_ = format->width;
  frame_height_ = format->height;
  // libVLC scales the picture to the size answered, in the conversion to RV32 it makes anyway.
  std::memcpy(chroma, "RV32", 4);
  *width = format->width;
  *height = format->height;
  pitches[0] = format->pitch;
  lines[0] = format->lines;
  // One picture: libVLC locks, renders and displays it in turn, so it never holds two buffers.
  return 1;
}

void FrameBinding::cleanup() {
  std::lock_guard lock(mutex_);
  spare_.reset();
  if (layer_)
    layer_->clear();
}

void* FrameBinding::lock(void** planes) {
  std::lock_guard lock(mutex_);
  // When detached or when the layer gives no buffer, libVLC renders into spare_ and writing_ stays
  // false, so detach never waits on it.
  uint8_t* buffer = layer_ ? layer_->begin_frame() : nullptr;
  writing_ = buffer != nullptr;
  planes[0] = buffer ? buffer : spare_.get();
  // The picture identifier goes unused: unlock and display ignore it.
  return nullptr;
}

void FrameBinding::unlock() {
  std::lock_guard lock(mutex_);
  writing_ = false;
  written_.notify_all();
}

// What libVLC applies to the frames it shows itself, read for each frame, since a page may change
// them at any time: the aspect ratio and the crop geometry.
host::FrameView FrameBinding::current_view() const {
  decltype(::libvlc_video_get_aspect_ratio)* get_aspect;
  decltype(::libvlc_video_get_crop_geometry)* get_crop;
  decltype(::libvlc_free)* free_text;
  std::string missing;
  if (!engine_ || !VLC_LOOKUP(*engine_, libvlc_video_get_aspect_ratio, get_aspect, missing) ||
      !VLC_LOOKUP(*engine_, libvlc_video_get_crop_geometry, get_crop, missing) ||
      !VLC_LOOKUP(*engine_, libvlc_free, free_text, missing))
    return {};
  // Both texts are freed with libvlc_free once fit_view has read them; fit_view accepts null.
  char* aspect = get_aspect(player_);
  char* crop = get_crop(player_);
  host::FrameView view =
      fit_view(source_width_, source_height_, frame_width_, frame_height_, aspect, crop);
  free_text(aspect);
  free_text(crop);
  return view;
}

void FrameBinding::display() {
  // Computed before taking the mutex, so the libVLC queries and parsing do not hold it while
  // detach waits.
  const host::FrameView view = current_view();
  std::lock_guard lock(mutex_);
  if (layer_)
    layer_->end_frame(view);
  // Cleared here as in unlock, so detach wakes whichever of the two ends the frame.
  writing_ = false;
  written_.notify_all();
}

void FrameBinding::detach() {
  std::unique_lock lock(mutex_);
  // Waits for a frame being written into a layer buffer to end before clearing the layer; once
  // layer_ is null, lock hands out spare_ instead.
  written_.wait(lock, [this] { return !writing_; });
  if (layer_)
    layer_->clear();
  layer_ = nullptr;
}

host::Result<std::unique_ptr<VideoSurface>> create_video_surface(
    const std::shared_ptr<host::Window>& main_window) {
  auto layer = main_window->frame_layer();
  if (!layer)
    return host::unexpected(std::move(layer).error());
  // The window gave no error, but no layer either.
  if (!*layer)
    return host::unexpected(std::string(kSurfaceCreationFailed));
  return std::unique_ptr<VideoSurface>(
      std::make_unique<FrameSurface>(main_window, std::move(*layer)));
}

host::LogicalRect FrameSurface::to_logical(const SurfaceRect& rect, double scale) {
  // Zero, negative, NaN and infinite scales fall back to 1, so the division stays finite.
  if (!(scale > 0) || !std::isfinite(scale))
    scale = 1.0;
  return host::LogicalRect{scaled(rect.x, scale), scaled(rect.y, scale), scaled(rect.width, scale),
                           scaled(rect.height, scale)};
}

void FrameSurface::hide() {
  layer_->hide();
}

void FrameSurface::place(const SurfaceRect& rect) {
  double scale = 1.0;
  // A window that is gone, or one with no scale factor, gets the rect unscaled.
  if (auto window = window_.lock())
    scale = window->scale_factor().value_or(1.0);
  layer_->place(to_logical(rect, scale));
}

std::span<const char* const> FrameSurface::binding_functions() const {
  return kBindingFunctions;
}

std::shared_ptr<SurfaceBinding> FrameSurface::bind(libvlc_media_player_t* player,
                                                   std::span<void* const> functions) {
  auto set_format = reinterpret_cast<decltype(::libvlc_video_set_format_callbacks)*>(functions[0]);
  auto set_callbacks = reinterpret_cast<decltype(::libvlc_video_set_callbacks)*>(functions[1]);
  // Clears what an earlier player left in the layer before the new binding can write to it.
  layer_->clear();
  auto binding = std::make_shared<FrameBinding>(layer_.get(), engine_, player);
  // The format callbacks get no opaque of their own; they receive the binding set through
  // set_callbacks below.
  set_format(player, format_callback, cleanup_callback);
  set_callbacks(player, lock_callback, unlock_callback, display_callback, binding.get());
  // The caller must keep this shared_ptr for as long as the player can call back, because libVLC
  // holds only the raw pointer.
  return binding;
}

}  // namespace vlc
