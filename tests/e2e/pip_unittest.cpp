// Picture-in-picture in the real program under a window manager: the small window at the work
// area's corner above the others, and back to the placement it had.
#include <cstdio>
#include <functional>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/e2e/page_remote.h"

namespace tivenza::e2e {
namespace {

struct Geometry {
  int x = -1, y = -1, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

class PipTest : public ProgramTest {
 protected:
  Display::Options display_options() const override { return {.window_manager = true}; }

  void start() {
    remote_.emplace(site());
    auto run = launch_signed_in();
    ASSERT_TRUE(run) << run.error();
    run_.emplace(std::move(*run));
    auto window = display().wait_for_window("^Tivenza$");
    ASSERT_TRUE(window) << window.error() << run_->stderr_text();
    id_ = window->substr(0, window->find('\n'));
    // The site page runs: its first call answers.
    auto off = remote_->call("window_pip", {{"on", false}});
    ASSERT_TRUE(off) << run_->stderr_text();
    ASSERT_EQ((*off)["ok"], true) << *off;
  }

  Geometry geometry() {
    auto out = display().xdotool({"getwindowgeometry", id_});
    Geometry g;
    if (out) {
      std::sscanf(out->c_str() + out->find("Position: ") + 10, "%d,%d", &g.x, &g.y);
      std::sscanf(out->c_str() + out->find("Geometry: ") + 10, "%dx%d", &g.width, &g.height);
    }
    return g;
  }
  std::string state() {
    auto out = display().run({"xprop", "-id", id_, "_NET_WM_STATE", "WM_NORMAL_HINTS"});
    return out ? out->out : "";
  }
  bool maximized() { return state().find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos; }
  bool above() { return state().find("_NET_WM_STATE_ABOVE") != std::string::npos; }

  void pip(bool on) {
    auto answer = remote_->call("window_pip", {{"on", on}});
    ASSERT_TRUE(answer) << run_->stderr_text();
    EXPECT_EQ((*answer)["ok"], true) << *answer;
    EXPECT_EQ((*answer)["value"], nullptr) << *answer;
  }

  // 480 × 270 at the bottom right of the 1600 × 1000 screen (no panel), 24 px in.
  static constexpr Geometry kSmall{1600 - 480 - 24, 1000 - 270 - 24, 480, 270};

  std::optional<PageRemote> remote_;
  std::optional<ProgramRun> run_;
  std::string id_;
};

TEST_F(PipTest, TheMaximizedWindowGoesToTheCornerAndComesBackExactly) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Geometry full{0, 0, 1600, 1000};
  ASSERT_TRUE(wait_until([&] { return maximized() && geometry() == full; })) << geometry();

  ASSERT_NO_FATAL_FAILURE(pip(true));
  EXPECT_TRUE(wait_until([&] { return geometry() == kSmall && above() && !maximized(); }))
      << geometry() << "\n"
      << state();
  EXPECT_NE(state().find("minimum size: 256 by 144"), std::string::npos) << state();

  // A second "on" changes nothing, even after the user moved the small window.
  ASSERT_TRUE(display().xdotool({"windowmove", id_, "300", "200"}));
  ASSERT_TRUE(wait_until([&] { return geometry().x == 300; })) << geometry();
  ASSERT_NO_FATAL_FAILURE(pip(true));
  EXPECT_EQ(geometry(), (Geometry{300, 200, 480, 270}));

  ASSERT_NO_FATAL_FAILURE(pip(false));
  EXPECT_TRUE(wait_until([&] { return maximized() && geometry() == full && !above(); }))
      << geometry() << "\n"
      << state();
  EXPECT_NE(state().find("minimum size: 1024 by 640"), std::string::npos) << state();

  // Its normal placement is the one it had before: restored, it has the size it opened with.
  ASSERT_TRUE(
      display().run({"wmctrl", "-i", "-r", id_, "-b", "remove,maximized_vert,maximized_horz"}));
  EXPECT_TRUE(wait_until([&] { return geometry().width == 1440 && geometry().height == 900; }))
      << geometry();
}

TEST_F(PipTest, ANormalWindowComesBackToItsPlaceAndSize) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_until([&] { return maximized(); }));
  ASSERT_TRUE(
      display().run({"wmctrl", "-i", "-r", id_, "-b", "remove,maximized_vert,maximized_horz"}));
  ASSERT_TRUE(wait_until([&] { return !maximized() && geometry().width == 1440; })) << geometry();
  ASSERT_TRUE(display().run({"wmctrl", "-i", "-r", id_, "-e", "0,70,40,1200,800"}));
  const Geometry normal{70, 40, 1200, 800};
  ASSERT_TRUE(wait_until([&] { return geometry() == normal; })) << geometry();

  ASSERT_NO_FATAL_FAILURE(pip(true));
  EXPECT_TRUE(wait_until([&] { return geometry() == kSmall && above(); })) << geometry();
  ASSERT_NO_FATAL_FAILURE(pip(false));
  EXPECT_TRUE(wait_until([&] { return geometry() == normal && !above() && !maximized(); }))
      << geometry() << "\n"
      << state();
  // Off once more: nothing to go back to, nothing changes.
  ASSERT_NO_FATAL_FAILURE(pip(false));
  EXPECT_EQ(geometry(), normal);
}

}  // namespace
}  // namespace tivenza::e2e
