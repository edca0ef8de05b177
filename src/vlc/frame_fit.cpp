#include "vlc/frame_fit.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <optional>

namespace vlc {
namespace {

// Numbers that libVLC 3 reads with sscanf("%u<sep>%u…"): leading spaces before each number,
// what follows the last one ignored. Values beyond 32 bits are refused.
template <size_t N>
std::optional<std::array<uint64_t, N>> read_numbers(const char* text, const char (&separators)[N]) {
  // `separators` holds the N - 1 characters between the numbers.
  std::array<uint64_t, N> numbers{};
  const char* p = text;
  for (size_t i = 0; i < N; ++i) {
    while (std::isspace(static_cast<unsigned char>(*p)))
      ++p;
    if (*p == '+')
      ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
      return std::nullopt;
    uint64_t v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
      v = v * 10 + uint64_t(*p - '0');
      if (v > UINT32_MAX)
        return std::nullopt;
    }
    numbers[i] = v;
    if (i + 1 < N) {
      if (*p != separators[i])
        return std::nullopt;
      ++p;
    }
  }
  return numbers;
}

// The crop in source pixels, left to right and top to bottom.
struct Part {
  double x = 0, y = 0, width = 0, height = 0;
};

}  // namespace

host::FrameView fit_view(uint32_t source_width,
                         uint32_t source_height,
                         uint32_t frame_width,
                         uint32_t frame_height,
                         const char* aspect,
                         const char* crop) {
  host::FrameView view{0, 0, double(frame_width), double(frame_height), 0};
  if (!source_width || !source_height || !frame_width || !frame_height)
    return view;
  const double w = source_width, h = source_height;

  // The width of a source pixel on the screen, its height being 1.
  double pixel = 1.0;
  if (aspect && *aspect) {
    if (auto n = read_numbers(aspect, ":"); n && (*n)[0] && (*n)[1])
      pixel = double((*n)[0]) * h / (double((*n)[1]) * w);
  }

  Part part{0, 0, w, h};
  if (crop && *crop) {
    if (auto n = read_numbers(crop, ":")) {
      if ((*n)[0] && (*n)[1]) {
        // The largest centred part with these proportions on the screen.
        double ratio = double((*n)[0]) / double((*n)[1]) / pixel;
        if (ratio * h > w)
          part.height = w / ratio;
        else
          part.width = h * ratio;
        part.x = (w - part.width) / 2;
        part.y = (h - part.height) / 2;
      }
    } else if (auto n = read_numbers(crop, "x++")) {
      // A window, cut to the picture.
      auto [cw, ch, cx, cy] = *n;
      double right = std::min(w, double(cx + cw)), bottom = std::min(h, double(cy + ch));
      if (cx < w && cy < h && right > cx && bottom > cy)
        part = Part{double(cx), double(cy), right - double(cx), bottom - double(cy)};
    } else if (auto n = read_numbers(crop, "+++")) {
      auto [left, top, right, bottom] = *n;
      if (left + right < w && top + bottom < h)
        part = Part{double(left), double(top), w - double(left + right), h - double(top + bottom)};
    }
  }

  const double sx = frame_width / w, sy = frame_height / h;
  view.x = part.x * sx;
  view.y = part.y * sy;
  view.width = part.width * sx;
  view.height = part.height * sy;
  if (pixel != 1.0 || part.width != w || part.height != h)
    view.aspect = part.width * pixel / part.height;
  return view;
}

}  // namespace vlc
