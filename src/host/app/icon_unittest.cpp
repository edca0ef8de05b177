/*
 * Tests load_icon on PNGs built in memory by libpng: the exact size, scaling from the next larger
 * image, growing the largest, sizes of 0 or less, and failures returned as errors.
 */
#include "host/app/icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

namespace host {
namespace {

// A square PNG of one colour.
std::vector<uint8_t> solid_png(uint32_t size, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> pixels;
  for (uint32_t i = 0; i < size * size; ++i)
    pixels.insert(pixels.end(), {r, g, b, a});
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = size;
  image.height = size;
  image.format = PNG_FORMAT_RGBA;
  // The first call, with a null buffer, only reports the byte count needed; the second call writes
  // into a buffer of that size.
  png_alloc_size_t bytes = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels.data(), 0, nullptr));
  std::vector<uint8_t> out(bytes);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &bytes, 0, pixels.data(), 0, nullptr));
  return out;
}

TEST(Icon, PicksTheExactSizeOrScalesTheNextLarger) {
  auto p16 = solid_png(16, 255, 0, 0, 255), p48 = solid_png(48, 0, 255, 0, 255),
       p64 = solid_png(64, 0, 0, 255, 128);
  const IconImage group[] = {{16, p16}, {48, p48}, {64, p64}};

  auto exact = load_icon(group, 48, 48);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->width, 48u);
  EXPECT_EQ(exact->rgba.size(), 48u * 48 * 4);
  // Byte 1 is the green of the first pixel, so the green 48-pixel image was the one chosen.
  EXPECT_EQ(exact->rgba[1], 255);

  auto scaled = load_icon(group, 32, 32);  // from 48, not from 16 or 64
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->width, 32u);
  EXPECT_EQ(scaled->height, 32u);
  EXPECT_EQ((std::vector<uint8_t>(scaled->rgba.begin(), scaled->rgba.begin() + 4)),
            (std::vector<uint8_t>{0, 255, 0, 255}));

  auto larger = load_icon(group, 128, 128);  // nothing larger: the largest, grown
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger->width, 128u);
  // The 64-pixel image has alpha 128, and growing by nearest pixel keeps it, since each target
  // pixel averages one source pixel.
  EXPECT_EQ(larger->rgba[3], 128);
}

TEST(Icon, SizesOfZeroOrLessMean32) {
  auto p32 = solid_png(32, 1, 2, 3, 255);
  const IconImage group[] = {{32, p32}};
  for (auto [w, h] : {std::pair{0, 0}, std::pair{-1, 32}, std::pair{32, 0}}) {
    auto icon = load_icon(group, w, h);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
  }
}

TEST(Icon, FailuresAreValues) {
  // Both an empty group and bytes that are not a PNG give an error rather than an image.
  EXPECT_FALSE(load_icon({}, 32, 32));
  const uint8_t junk[] = {1, 2, 3, 4};
  const IconImage group[] = {{32, junk}};
  EXPECT_FALSE(load_icon(group, 32, 32));
}

}  // namespace
}  // namespace host
