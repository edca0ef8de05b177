/*
 * Decodes embedded PNG icons with libpng's simplified API, then picks and scales the image for a
 * requested size. load_icon maps sizes of 0 or less to 32 and chooses one image to decode. It
 * returns that image unchanged when it already has the wanted size, and otherwise scales it to
 * that size.
 */
#include "host/app/icon.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace host {

std::pair<int, int> system_large_icon_size() {
  // X11 desktops have no single large-icon metric; the caller's default applies.
  return {0, 0};
}

Result<RgbaImage> decode_png(std::span<const uint8_t> png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return unexpected(std::string("invalid PNG image: ") + image.message);
  // The format must be set before sizing, because PNG_IMAGE_SIZE reads it; the buffer then holds
  // width × height × 4 bytes.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return unexpected("invalid PNG image: " + message);
  }
  return out;
}

namespace {

// Box filter for shrinking, nearest pixel for growing; premultiplied so edges do not darken.
RgbaImage scale(const RgbaImage& src, uint32_t w, uint32_t h) {
  RgbaImage dst{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
  for (uint32_t y = 0; y < h; ++y) {
    // Target row y covers source rows [y0, y1). When growing, that range would be empty, so it is
    // widened to one row: for 16 → 32 rows, y = 1 gives y0 = 0 and y1 = max(1, 1) = 1.
    uint32_t y0 = y * src.height / h, y1 = std::max(y0 + 1, (y + 1) * src.height / h);
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t x0 = x * src.width / w, x1 = std::max(x0 + 1, (x + 1) * src.width / w);
      uint64_t sum[4] = {}, n = 0;
      for (uint32_t sy = y0; sy < y1; ++sy) {
        for (uint32_t sx = x0; sx < x1; ++sx, ++n) {
          const uint8_t* p = &src.rgba[(size_t{sy} * src.width + sx) * 4];
          for (int c = 0; c < 3; ++c)
            sum[c] += uint64_t{p[c]} * p[3];
          sum[3] += p[3];
        }
      }
      uint8_t* q = &dst.rgba[(size_t{y} * w + x) * 4];
      for (int c = 0; c < 3; ++c)
        q[c] = sum[3] ? static_cast<uint8_t>(sum[c] / sum[3]) : 0;
      q[3] = static_cast<uint8_t>(sum[3] / n);
    }
  }
  return dst;
}

}  // namespace

Result<RgbaImage> load_icon(std::span<const IconImage> group, int width, int height) {
  const uint32_t w = icon_load_side(width), h = icon_load_side(height);
  if (group.empty())
    return unexpected(std::string("the program has no icon"));
  const uint32_t want = std::max(w, h);
  const IconImage* best = nullptr;
  for (const IconImage& image : group) {
    // An image of at least `want` replaces any smaller choice, and among those the smallest wins;
    // while nothing fits, the largest wins. For 32 from {16, 48, 64}: 16 comes first, 48 fits and
    // replaces it, and 64 is kept out by 48.
    bool fits = image.size >= want;
    if (!best || (fits && (best->size < want || image.size < best->size)) ||
        (!fits && best->size < want && image.size > best->size))
      best = &image;
  }
  auto decoded = decode_png(best->png);
  if (!decoded)
    return decoded;
  if (decoded->width == w && decoded->height == h)
    return decoded;
  return scale(*decoded, w, h);
}

}  // namespace host
