// Program icons from the icon resources of a module, as RGBA images.
#pragma once

#include <windows.h>

#include "host/app/icon.h"
#include "host/base/result.h"

namespace host::win32 {

// Icon resource `id` of `module` (null: the program file) at `width` × `height`, each side of 0
// or less meaning 32; the system picks the image of the group that fits best and scales it.
Result<RgbaImage> load_icon_resource(HMODULE module, int id, int width, int height);

// The same at the system's large-icon size (system_large_icon_size()).
Result<RgbaImage> load_icon_resource(HMODULE module, int id);

// The pixels of an icon, top row first. An icon without any alpha takes its transparency from
// its mask: a clear mask bit gives alpha 255, a set one 0.
Result<RgbaImage> icon_to_rgba(HICON icon);

}  // namespace host::win32
