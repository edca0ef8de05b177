// Program icons: embedded PNG images of one mark at several sizes, decoded to RGBA on demand.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "host/base/result.h"

namespace host {

struct IconImage {
  uint32_t size;                 // square, in pixels
  std::span<const uint8_t> png;  // the PNG file
};

struct RgbaImage {
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  uint32_t width = 0;
  uint32_t height = 0;
};

// The system's large-icon size, as (width, height); 0 or less where the system has no such metric.
// Defined by each platform: icon.cpp on Linux, win32/icon_resource.cpp on Windows.
std::pair<int, int> system_large_icon_size();

// The side an icon is loaded at, for a side that the system reports: 0 or less means 32.
inline uint32_t icon_load_side(int side) {
  return side > 0 ? static_cast<uint32_t>(side) : 32;
}

// The icon at the given size: the image of exactly that size, else the smallest larger one (or the
// largest there is) scaled to it. Sizes of 0 or less mean 32.
Result<RgbaImage> load_icon(std::span<const IconImage> group, int width, int height);

// Decodes one PNG file to RGBA.
Result<RgbaImage> decode_png(std::span<const uint8_t> png);

}  // namespace host
