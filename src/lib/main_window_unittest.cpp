/*
 * Checks the main window's page script, user agent, settings and frame rule against fixed expected
 * values.
 */
#include "lib/main_window.h"

#include <gtest/gtest.h>

namespace tivenza {
namespace {

TEST(MainWindow, VersionScriptAndUserAgent) {
  EXPECT_EQ(version_script("0.4.6"), R"(window.__TIVENZA_APP__={version:"0.4.6"};)");
  EXPECT_EQ(version_script(R"(1"\)"), R"(window.__TIVENZA_APP__={version:"1\"\\"};)");
  EXPECT_EQ(version_user_agent("0.4.6"), "TivenzaDesktop/0.4.6 (Windows NT 10.0; Win64; x64)");
}

TEST(MainWindow, Settings) {
  // The pre-release rc.1 and build b5 show that the full version text 1.2.3-rc.1+b5 reaches both
  // the script and the user agent.
  host::WindowSettings s = main_window_settings(host::SemVer{1, 2, 3, "rc.1", "b5"});
  EXPECT_EQ(s.label, "tivenza");
  EXPECT_EQ(s.url, "index.html");
  EXPECT_EQ(s.title, "Tivenza");
  EXPECT_EQ(s.inner_size.width, 1440);
  EXPECT_EQ(s.inner_size.height, 900);
  ASSERT_TRUE(s.min_inner_size);
  EXPECT_EQ(s.min_inner_size->width, 1024);
  EXPECT_EQ(s.min_inner_size->height, 640);
  EXPECT_TRUE(s.maximized);
  EXPECT_FALSE(s.decorations);
  for (const auto& c : {s.background_color, s.webview_background_color}) {
    ASSERT_TRUE(c);
    EXPECT_EQ(c->r, 7);
    EXPECT_EQ(c->g, 8);
    EXPECT_EQ(c->b, 12);
    EXPECT_EQ(c->a, 0);
  }
  EXPECT_EQ(s.init_scripts,
            std::vector<std::string>{R"(window.__TIVENZA_APP__={version:"1.2.3-rc.1+b5"};)"});
  EXPECT_EQ(s.user_agent, "TivenzaDesktop/1.2.3-rc.1+b5 (Windows NT 10.0; Win64; x64)");
}

TEST(MainWindow, FrameRuleKeepsTheWholeMonitorOnlyWhenMaximizedOverIt) {
  const ScreenRect monitor{0, 0, 1920, 1080};
  struct Case {
    bool calc_valid_rects, maximized;
    std::optional<ScreenRect> monitor;
    ScreenRect proposed;
    bool keeps;
  } cases[] = {
      {true, true, monitor, {0, 0, 1920, 1080}, true},
      {false, true, monitor, {0, 0, 1920, 1080}, false},
      {true, false, monitor, {0, 0, 1920, 1080}, false},
      {true, true, std::nullopt, {0, 0, 1920, 1080}, false},
      {true, true, monitor, {0, 0, 1920, 1040}, false},  // the work area
      {true, true, monitor, {1, 0, 1920, 1080}, false},
      {true, true, monitor, {0, 1, 1920, 1080}, false},
      {true, true, monitor, {0, 0, 1919, 1080}, false},
      {true, true, monitor, {0, 0, 1920, 1079}, false},
      {true, true, ScreenRect{1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        frame_rule_keeps_whole_monitor(c.calc_valid_rects, c.maximized, c.monitor, c.proposed),
        c.keeps);
  }
}

}  // namespace
}  // namespace tivenza
