#include "vlc/frame_surface.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/app/window.h"
#include "vlc/frame_fit.h"

namespace vlc {
namespace {

constexpr const char* kBindingFunctions[] = {"libvlc_video_set_format_callbacks",
                                             "libvlc_video_set_callbacks"};

// libVLC's callbacks run on its video-output thread; `opaque` is the surface's Binding.
unsigned format_callback(void** opaque,
                         char* chroma,
                         unsigned* width,
                         unsigned* height,
                         unsigned* pitches,
                         unsigned* lines) {
  auto* binding = static_cast<FrameSurface::Binding*>(*opaque);
  // The sizes offered here are the decoder's, padded and not in the picture's proportions; the
  // picture's own size comes from the player (looked up now, like every libVLC function).
  uint32_t w = *width, h = *height;
  decltype(::libvlc_video_get_size)* get_size = nullptr;
  std::string missing;
  unsigned visible_w = 0, visible_h = 0;
  if (VLC_LOOKUP(*binding->engine, libvlc_video_get_size, get_size, missing) &&
      get_size(binding->player, 0, &visible_w, &visible_h) == 0 && visible_w && visible_h) {
    w = visible_w;
    h = visible_h;
  }
  binding->source_width = w;
  binding->source_height = h;
  if (w > kMaxFrameSide || h > kMaxFrameSide) {
    double shrink = std::min(double(kMaxFrameSide) / w, double(kMaxFrameSide) / h);
    w = std::max<uint32_t>(1, static_cast<uint32_t>(w * shrink));
    h = std::max<uint32_t>(1, static_cast<uint32_t>(h * shrink));
  }
  std::optional<host::FrameFormat> format = binding->layer->configure(w, h);
  if (!format)
    return 0;
  binding->frame_width = format->width;
  binding->frame_height = format->height;
  // libVLC scales the picture to the size answered, in the conversion to RV32 it makes anyway.
  std::memcpy(chroma, "RV32", 4);
  *width = format->width;
  *height = format->height;
  pitches[0] = format->pitch;
  lines[0] = format->lines;
  // One picture: libVLC locks, renders and displays it in turn, so it never holds two buffers.
  return 1;
}

void cleanup_callback(void* opaque) {
  static_cast<FrameSurface::Binding*>(opaque)->layer->clear();
}

void* lock_callback(void* opaque, void** planes) {
  planes[0] = static_cast<FrameSurface::Binding*>(opaque)->layer->begin_frame();
  return nullptr;
}

void unlock_callback(void*, void*, void* const*) {}

// What libVLC applies to the frames it shows itself, read for each frame, since a page may change
// them at any time: the aspect ratio and the crop geometry.
host::FrameView current_view(const FrameSurface::Binding& binding) {
  decltype(::libvlc_video_get_aspect_ratio)* get_aspect;
  decltype(::libvlc_video_get_crop_geometry)* get_crop;
  decltype(::libvlc_free)* free_text;
  std::string missing;
  if (!binding.engine ||
      !VLC_LOOKUP(*binding.engine, libvlc_video_get_aspect_ratio, get_aspect, missing) ||
      !VLC_LOOKUP(*binding.engine, libvlc_video_get_crop_geometry, get_crop, missing) ||
      !VLC_LOOKUP(*binding.engine, libvlc_free, free_text, missing))
    return {};
  char* aspect = get_aspect(binding.player);
  char* crop = get_crop(binding.player);
  host::FrameView view = fit_view(binding.source_width, binding.source_height, binding.frame_width,
                                  binding.frame_height, aspect, crop);
  free_text(aspect);
  free_text(crop);
  return view;
}

void display_callback(void* opaque, void*) {
  auto* binding = static_cast<FrameSurface::Binding*>(opaque);
  binding->layer->end_frame(current_view(*binding));
}

int32_t scaled(int64_t v, double scale) {
  double s = std::round(double(v) / scale);
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(s, lo, hi));
}

}  // namespace

host::Result<std::unique_ptr<VideoSurface>> create_video_surface(
    const std::shared_ptr<host::Window>& main_window) {
  auto layer = main_window->frame_layer();
  if (!layer)
    return host::unexpected(std::move(layer).error());
  if (!*layer)
    return host::unexpected(std::string(kSurfaceCreationFailed));
  return std::unique_ptr<VideoSurface>(
      std::make_unique<FrameSurface>(main_window, std::move(*layer)));
}

host::LogicalRect FrameSurface::to_logical(const SurfaceRect& rect, double scale) {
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
  if (auto window = window_.lock())
    scale = window->scale_factor().value_or(1.0);
  layer_->place(to_logical(rect, scale));
}

std::span<const char* const> FrameSurface::binding_functions() const {
  return kBindingFunctions;
}

void FrameSurface::bind(libvlc_media_player_t* player, std::span<void* const> functions) {
  auto set_format = reinterpret_cast<decltype(::libvlc_video_set_format_callbacks)*>(functions[0]);
  auto set_callbacks = reinterpret_cast<decltype(::libvlc_video_set_callbacks)*>(functions[1]);
  layer_->clear();
  binding_ = Binding{layer_.get(), binding_.engine, player};
  set_format(player, format_callback, cleanup_callback);
  set_callbacks(player, lock_callback, unlock_callback, display_callback, &binding_);
}

}  // namespace vlc
