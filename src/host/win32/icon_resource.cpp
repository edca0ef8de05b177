/*
 * Turns Windows icons into RGBA images. icon_to_rgba takes the icon's colour and mask bitmaps from
 * GetIconInfo and reads them as top-down 32-bit BGRA through read_bgra on the screen's device
 * context. It then swaps the channels to RGBA and takes alpha from the colour image, or from the
 * mask when every alpha byte is zero. load_icon_resource loads a sized icon from a module,
 * converts it and destroys the handle; the two-argument form uses the size from
 * system_large_icon_size.
 */
#include "host/win32/icon_resource.h"

#include <algorithm>
#include <string>

#include "host/win32/text.h"

namespace host {

// Width from SM_CXICON and height from SM_CYICON, in that order.
std::pair<int, int> system_large_icon_size() {
  return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

namespace win32 {
namespace {

// The bitmap's pixels as 32-bit BGRA, top row first.
bool read_bgra(HDC dc, HBITMAP bitmap, LONG width, LONG height, std::vector<uint8_t>& out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes GetDIBits write rows top-down, so the first row of out is the image's
  // top row.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Sized before the call so GetDIBits has room for width × height × 4 bytes; a 32 × 32 icon takes
  // 4096 zeroed bytes.
  out.assign(size_t(width) * size_t(height) * 4, 0);
  // Success only when all `height` scan lines were copied; a partial copy counts as a failure.
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS) ==
         height;
}

}  // namespace

Result<RgbaImage> icon_to_rgba(HICON icon) {
  ICONINFO parts{};
  if (!GetIconInfo(icon, &parts))
    return unexpected("cannot read the icon: " + error_text(GetLastError()));
  // Deletes both bitmaps GetIconInfo created on every return below, the error returns included.
  struct Bitmaps {
    ICONINFO& parts;
    ~Bitmaps() {
      if (parts.hbmColor)
        DeleteObject(parts.hbmColor);
      if (parts.hbmMask)
        DeleteObject(parts.hbmMask);
    }
  } owned{parts};
  // GetIconInfo leaves hbmColor null for a monochrome icon, and such an icon is refused here.
  if (!parts.hbmColor)
    return unexpected(std::string("cannot read the icon: it has no colour image"));
  BITMAP bitmap{};
  if (!GetObjectW(parts.hbmColor, sizeof bitmap, &bitmap) || bitmap.bmWidth <= 0 ||
      bitmap.bmHeight <= 0)
    return unexpected(std::string("cannot read the icon: no image size"));
  const LONG width = bitmap.bmWidth, height = bitmap.bmHeight;

  HDC dc = GetDC(nullptr);
  std::vector<uint8_t> color, mask;
  bool read = read_bgra(dc, parts.hbmColor, width, height, color);
  // Any nonzero byte at index 3, 7, 11 and so on means the colour image carries its own alpha; an
  // all-zero alpha channel counts as none.
  const bool has_alpha = read && [&] {
    for (size_t i = 3; i < color.size(); i += 4)
      if (color[i])
        return true;
    return false;
  }();
  if (read && !has_alpha)
    read = parts.hbmMask && read_bgra(dc, parts.hbmMask, width, height, mask);
  // Released before the check so the device context is given back on both paths.
  ReleaseDC(nullptr, dc);
  if (!read)
    return unexpected(std::string("cannot read the icon's pixels"));

  RgbaImage image{std::vector<uint8_t>(color.size()), static_cast<uint32_t>(width),
                  static_cast<uint32_t>(height)};
  // BGRA to RGBA: bytes 0 and 2 swap and green stays. The mask was read at the same size and
  // format, so index i addresses the same pixel in both.
  for (size_t i = 0; i < color.size(); i += 4) {
    image.rgba[i] = color[i + 2];
    image.rgba[i + 1] = color[i + 1];
    image.rgba[i + 2] = color[i];
    // A set mask bit reads back white.
    image.rgba[i + 3] = has_alpha ? color[i + 3] : (mask[i] ? 0 : 255);
  }
  return image;
}

Result<RgbaImage> load_icon_resource(HMODULE module, int id, int width, int height) {
  if (!module)
    module = GetModuleHandleW(nullptr);
  const int w = static_cast<int>(icon_load_side(width)),
            h = static_cast<int>(icon_load_side(height));
  HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, w, h, LR_DEFAULTCOLOR);
  if (!icon)
    return unexpected("cannot load icon resource " + std::to_string(id) + ": " +
                      error_text(GetLastError()));
  auto image = icon_to_rgba(static_cast<HICON>(icon));
  // The icon is destroyed whether or not the conversion succeeded; the result is returned either
  // way.
  DestroyIcon(static_cast<HICON>(icon));
  return image;
}

Result<RgbaImage> load_icon_resource(HMODULE module, int id) {
  auto [width, height] = system_large_icon_size();
  return load_icon_resource(module, id, width, height);
}

}  // namespace win32
}  // namespace host
