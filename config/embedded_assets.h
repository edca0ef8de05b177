// The files that the build embeds into the program (generated from shell/ and icons/).
#pragma once

#include <span>

#include "host/app/assets.h"
#include "host/app/icon.h"

namespace tivenza::config {

// The start page, "/index.html", Brotli-compressed.
host::AssetTable embedded_asset_table();

// The program's icon at 16, 24, 32, 48, 64 and 256 pixels.
std::span<const host::IconImage> program_icon_group();

}  // namespace tivenza::config
