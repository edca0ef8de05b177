#include "host/win32/icon_resource.h"

#include <gtest/gtest.h>

#include <cstring>

namespace host::win32 {
namespace {

constexpr int kSide = 4;

// An icon of kSide × kSide pixels, all of colour (r, g, b) with alpha `alpha`; the mask's left
// half is set (transparent where the colour has no alpha).
HICON make_icon(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = kSide;
  header.bV5Height = -kSide;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_RGB;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  auto* p = static_cast<uint8_t*>(bits);
  for (int i = 0; i < kSide * kSide; ++i) {
    p[i * 4] = b;
    p[i * 4 + 1] = g;
    p[i * 4 + 2] = r;
    p[i * 4 + 3] = alpha;
  }
  // Monochrome rows are padded to 16 bits; the two leftmost pixels of each row are set.
  const WORD rows[kSide] = {0x00C0, 0x00C0, 0x00C0, 0x00C0};
  HBITMAP mask = CreateBitmap(kSide, kSide, 1, 1, rows);
  ICONINFO info{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

TEST(IconResource, PixelsWithAlphaKeepTheirAlpha) {
  HICON icon = make_icon(10, 20, 30, 128);
  ASSERT_NE(icon, nullptr);
  auto image = icon_to_rgba(icon);
  DestroyIcon(icon);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, uint32_t(kSide));
  ASSERT_EQ(image->height, uint32_t(kSide));
  for (size_t i = 0; i < image->rgba.size(); i += 4) {
    EXPECT_EQ(image->rgba[i], 10);
    EXPECT_EQ(image->rgba[i + 1], 20);
    EXPECT_EQ(image->rgba[i + 2], 30);
    EXPECT_EQ(image->rgba[i + 3], 128);
  }
}

TEST(IconResource, IconWithoutAlphaTakesItFromItsMask) {
  HICON icon = make_icon(200, 100, 50, 0);
  ASSERT_NE(icon, nullptr);
  auto image = icon_to_rgba(icon);
  DestroyIcon(icon);
  ASSERT_TRUE(image) << image.error();
  for (uint32_t y = 0; y < image->height; ++y) {
    for (uint32_t x = 0; x < image->width; ++x) {
      const uint8_t* px = &image->rgba[(y * image->width + x) * 4];
      EXPECT_EQ(px[3], x < 2 ? 0 : 255) << x << "," << y;
      EXPECT_EQ(px[0], 200);
    }
  }
}

TEST(IconResource, MissingResourceIsAnError) {
  auto image = load_icon_resource(nullptr, 4242, 32, 32);
  ASSERT_FALSE(image);
  EXPECT_NE(image.error().find("icon resource 4242"), std::string::npos) << image.error();
}

}  // namespace
}  // namespace host::win32
