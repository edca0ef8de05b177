#include "vlc/frame_fit.h"

#include <gtest/gtest.h>

namespace vlc {
namespace {

struct Case {
  const char* aspect;
  const char* crop;
  host::FrameView view;  // for a 640 × 360 picture rendered at 1280 × 720
};

TEST(FitView, AspectAndCropAsLibVlcReadsThem) {
  const Case cases[] = {
      {nullptr, nullptr, {0, 0, 1280, 720, 0}},
      {"", "", {0, 0, 1280, 720, 0}},
      // The whole picture in other proportions.
      {"4:3", nullptr, {0, 0, 1280, 720, 4.0 / 3}},
      {" 4:3 and more", nullptr, {0, 0, 1280, 720, 4.0 / 3}},
      // A centred part: narrower, or lower, than the picture.
      {nullptr, "1:1", {280, 0, 720, 720, 1}},
      {nullptr, "21:9", {0, 360 - 640 * 9.0 / 21, 1280, 2 * 640 * 9.0 / 21, 21.0 / 9}},
      // Both: the part's proportions are those on the screen.
      {"4:3", "1:1", {1280.0 * 0.125, 0, 960, 720, 1}},
      // A window, cut to the picture, and borders.
      {nullptr, "320x180+160+90", {320, 180, 640, 360, 320.0 / 180}},
      {nullptr, "640x360+600+300", {1200, 600, 80, 120, 40.0 / 60}},
      {nullptr, "10+20+30+40", {20, 40, 1200, 600, 600.0 / 300}},
      // Forms libVLC refuses, and parts that leave nothing, change nothing.
      {"16:0", "abc", {0, 0, 1280, 720, 0}},
      {"-4:3", "-1:1", {0, 0, 1280, 720, 0}},
      {nullptr, "0x0+0+0", {0, 0, 1280, 720, 0}},
      {nullptr, "10x10+640+0", {0, 0, 1280, 720, 0}},
      {nullptr, "320+0+320+0", {0, 0, 1280, 720, 0}},
      {nullptr, "99999999999:1", {0, 0, 1280, 720, 0}},
  };
  for (const Case& c : cases) {
    host::FrameView v = fit_view(640, 360, 1280, 720, c.aspect, c.crop);
    SCOPED_TRACE(std::string(c.aspect ? c.aspect : "null") + " / " + (c.crop ? c.crop : "null"));
    EXPECT_DOUBLE_EQ(v.x, c.view.x);
    EXPECT_DOUBLE_EQ(v.y, c.view.y);
    EXPECT_DOUBLE_EQ(v.width, c.view.width);
    EXPECT_DOUBLE_EQ(v.height, c.view.height);
    EXPECT_DOUBLE_EQ(v.aspect, c.view.aspect);
  }
}

TEST(FitView, EmptySizesGiveTheWholeFrame) {
  host::FrameView v = fit_view(0, 360, 1280, 720, "4:3", "1:1");
  EXPECT_DOUBLE_EQ(v.width, 1280);
  EXPECT_DOUBLE_EQ(v.aspect, 0);
}

}  // namespace
}  // namespace vlc
