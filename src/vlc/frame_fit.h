// What of a frame shows on the screen under the aspect ratio and crop geometry that libVLC was
// given: libVLC applies neither to frames it renders into memory, so the surface does.
#pragma once

#include <cstdint>

#include "host/app/frame_layer.h"

namespace vlc {

// The view of a picture of source_width × source_height pixels rendered at frame_width ×
// frame_height. `aspect` ("num:den", the whole picture's proportions on the screen) and `crop`
// ("num:den", the centred part of those proportions; "WxH+X+Y", a window; "L+T+R+B", borders;
// in source pixels) are read as libVLC reads them: a text in none of these forms, or a window or
// borders that leave nothing, change nothing. Null or empty texts give the whole frame in its own
// proportions.
host::FrameView fit_view(uint32_t source_width,
                         uint32_t source_height,
                         uint32_t frame_width,
                         uint32_t frame_height,
                         const char* aspect,
                         const char* crop);

}  // namespace vlc
