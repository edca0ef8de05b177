// Opening and closing playback: vlc_open, vlc_close and vlc_rect.
#pragma once

#include <string>

#include "host/base/result.h"
#include "vlc/engine.h"
#include "vlc/video_surface.h"

namespace vlc {

struct OpenRequest {
  std::string url;
  double start = 0;  // seconds
  std::string audio_lang;
  SurfaceRect rect;
};

host::Result<void> vlc_open(host::App& app, VlcState& state, const OpenRequest& request);
host::Result<void> vlc_close(host::App& app, VlcState& state);
host::Result<void> vlc_rect(host::App& app, const SurfaceRect& rect);

// The media options of an open, in the order they are added.
std::vector<std::string> media_options(double start, std::string_view audio_lang);

}  // namespace vlc
