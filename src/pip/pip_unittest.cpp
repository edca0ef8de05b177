/*
 * Tests the picture-in-picture geometry and switching against a RecordingWindow that logs each
 * native call. The fixture's restorer records each call, and can fail with a set text, instead of
 * starting a thread. The tests check the exact order of operations, the saved placement, the error
 * texts, and the point after which the state refuses every call. The real
 * restore_transitions_after is checked separately with an injected sleeper.
 */
#include "pip/pip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <stdexcept>
#include <thread>

#include "host/app/recording_window.h"

namespace tivenza::pip {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The work area starts at the monitor origin, and the monitor is 40 pixels taller, as with a
// taskbar below.
host::Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale) {
  host::Monitor m;
  m.position = {x, y};
  m.size = {w, h + 40};
  m.work_area_position = {x, y};
  m.work_area_size = {w, h};
  m.scale_factor = scale;
  return m;
}

// Each row gives the expected target and the scaled margin, e.g. at 1.25 the size is 600×337.5 →
// 338 and the margin is 30.
TEST(PipGeometry, SizeAndCornerForEachScaleAndWorkArea) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    host::Monitor monitor;
    PipTarget target;
    int32_t margin;
  } cases[] = {
      {monitor(0, 0, 1920, 1040, 1), {1416, 746, 480, 270}, 24},
      {monitor(0, 0, 1920, 1040, 1.25), {1920 - 600 - 30, 1040 - 338 - 30, 600, 338}, 30},
      {monitor(0, 0, 1920, 1040, 1.5), {1920 - 720 - 36, 1040 - 405 - 36, 720, 405}, 36},
      {monitor(0, 0, 1920, 1040, 1.75), {1920 - 840 - 42, 1040 - 473 - 42, 840, 473}, 42},
      {monitor(0, 0, 1920, 1040, 2), {1920 - 960 - 48, 1040 - 540 - 48, 960, 540}, 48},
      // A monitor left of the primary one.
      {monitor(-1920, 0, 1920, 1040, 1), {-504, 746, 480, 270}, 24},
      // A taskbar on the right and at the top pushes the corner inwards.
      {monitor(0, 48, 1872, 1032, 1), {1872 - 504, 48 + 1032 - 294, 480, 270}, 24},
      // Sizes beyond 32 bits saturate; an undefined scale gives 0.
      {monitor(0, 0, 1920, 1040, 1e12),
       {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), kMax, kMax},
       kMax},
      {monitor(0, 0, 1920, 1040, std::nan("")), {1920, 1040, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.monitor.scale_factor);
    EXPECT_EQ(pip_target(c.monitor), c.target);
    EXPECT_EQ(scaled_pixels(kPipMargin, c.monitor.scale_factor), c.margin);
  }
  // Shows halves rounding away from zero in both directions, and saturation at the negative bound.
  EXPECT_EQ(scaled_pixels(270, 1.25), 338);  // 337.5 rounds away from zero
  EXPECT_EQ(scaled_pixels(-0.5, 1), -1);
  EXPECT_EQ(scaled_pixels(1, -1e12), std::numeric_limits<int32_t>::min());
}

// window_pip is called with a restorer that logs the window it gets and fails with restore_error_
// when that is set.
class Pip : public ::testing::Test {
 protected:
  // Scale 1 on a 1920×1040 work area, so the target is 480×270 at 1416,746.
  Pip() { window_->set_monitor(monitor(0, 0, 1920, 1040, 1)); }

  host::Result<void> pip(bool on) {
    return window_pip(window_, state_, on, [this](std::shared_ptr<host::Window> w) {
      restorers_.push_back(w.get());
      return restore_error_ ? host::Result<void>(host::unexpected(*restore_error_))
                            : host::Result<void>();
    });
  }

  std::shared_ptr<host::RecordingWindow> window_ = std::make_shared<host::RecordingWindow>("t");
  PipState state_;
  std::vector<host::Window*> restorers_;
  std::optional<std::string> restore_error_;
};

// The window starts maximized at 100,50 with size 1440×900, so the way back must end with
// maximize.
TEST_F(Pip, AMaximizedWindowGoesSmallAndComesBackMaximizedLast) {
  window_->set_placement({.position = {100, 50}, .size = {1440, 900}, .maximized = true});
  ASSERT_TRUE(pip(true));
  // Transitions go off after the queries but before unmaximize, and the size and position are read
  // only once the window is unmaximized.
  EXPECT_THAT(window_->operations(),
              ElementsAre("query monitor", "query maximized", "transitions 0", "unmaximize",
                          "query position", "query size", "min 256x144", "size 480x270",
                          "position 1416,746", "on-top 1"));
  EXPECT_EQ(state_.saved, (SavedWindow{100, 50, 1440, 900, true}));
  EXPECT_EQ(restorers_.size(), 1u);

  // Moved by the user meanwhile: the way back ignores that.
  window_->set_position({-1000, 3});
  // Only the way back is checked from here on; the user's move is not saved.
  window_->clear_operations();
  ASSERT_TRUE(pip(false));
  // On-top and the minimum size go back before size and position, and maximize comes last.
  EXPECT_THAT(window_->operations(), ElementsAre("transitions 0", "on-top 0", "min 1024x640",
                                                 "size 1440x900", "position 100,50", "maximize"));
  EXPECT_FALSE(state_.saved);
  EXPECT_EQ(restorers_.size(), 2u);
  auto placement = window_->placement();
  EXPECT_TRUE(placement.maximized);
  EXPECT_EQ(placement.position.x, 100);
}

// Off without a prior on returns success with no call and no restorer; a repeated on does the
// same.
TEST_F(Pip, ASecondOnChangesNothingAndOffWithoutOnLeavesTheWindowAlone) {
  ASSERT_TRUE(pip(false));
  EXPECT_TRUE(window_->operations().empty());
  window_->set_placement({.position = {10, 20}, .size = {1200, 700}});
  ASSERT_TRUE(pip(true));
  window_->clear_operations();
  ASSERT_TRUE(pip(true));
  EXPECT_TRUE(window_->operations().empty());
  EXPECT_EQ(state_.saved, (SavedWindow{10, 20, 1200, 700, false}));
  ASSERT_TRUE(pip(false));
  EXPECT_THAT(window_->operations(), ElementsAre("transitions 0", "on-top 0", "min 1024x640",
                                                 "size 1200x700", "position 10,20"));
  // One restorer call for the real on and one for the real off; the no-op calls run none.
  EXPECT_EQ(restorers_.size(), 2u);
}

TEST_F(Pip, FailuresAnswerWithTheirTextAndLeaveTheStateAsDescribed) {
  // No monitor, or one the host cannot tell: nothing changes.
  window_->set_monitor(std::nullopt);
  auto none = pip(true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "\u00c9cran introuvable");
  // From here the monitor query fails with the host's text.
  window_->fail_query("", "the window is closed");
  auto closed = pip(true);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "the window is closed");
  // Both calls stop at the monitor query, so no transitions are touched and no restorer runs.
  EXPECT_THAT(window_->operations(), ElementsAre("query monitor", "query monitor"));
  EXPECT_TRUE(restorers_.empty());

  // No native window: the host's text, nothing else happens.
  window_->fail_query("", std::nullopt);
  window_->set_monitor(monitor(0, 0, 1920, 1040, 1));
  // Transitions cannot be turned off: the error comes back, nothing is saved and no restorer runs.
  window_->fail_transitions("not a native window");
  auto native = pip(true);
  ASSERT_FALSE(native);
  EXPECT_EQ(native.error(), "not a native window");
  EXPECT_FALSE(state_.saved);
  EXPECT_TRUE(restorers_.empty());

  // The placement cannot be read: nothing is saved, and transitions still come back.
  window_->fail_transitions(std::nullopt);
  // The size read fails after transitions are off, so the restorer still runs once.
  window_->fail_query("size", "gone");
  auto unread = pip(true);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "gone");
  EXPECT_FALSE(state_.saved);
  EXPECT_EQ(restorers_.size(), 1u);

  // A thread that cannot start fails the call once the window has changed.
  window_->fail_query("size", std::nullopt);
  // The steps succeed but the restorer fails: the error is returned while the window stays small
  // and on top, with its placement saved.
  restore_error_ = "cannot start a thread";
  auto thread = pip(true);
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error(), "cannot start a thread");
  EXPECT_TRUE(state_.saved);
  EXPECT_TRUE(window_->placement().always_on_top);
  // The off fails the same way through the restorer, but saved is already cleared.
  EXPECT_FALSE(pip(false));
  EXPECT_FALSE(state_.saved);
}

// With unusable set, each call returns the fixed text without touching the window.
TEST_F(Pip, AnUnusableStateRefusesEveryCall) {
  state_.unusable = true;
  for (bool on : {true, false}) {
    auto r = pip(on);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Petit \u00e9cran indisponible");
  }
  EXPECT_TRUE(window_->operations().empty());
}

// A holder that leaves the switch by an exception marks the state unusable for good.
TEST_F(Pip, AHolderThatThrowsMakesTheStateUnusable) {
  // Throwing from the restorer leaves window_pip by an exception while SwitchLock is held.
  auto throwing = [](std::shared_ptr<host::Window>) -> host::Result<void> {
    throw std::runtime_error("the restorer failed");
  };
  EXPECT_THROW((void)window_pip(window_, state_, true, throwing), std::runtime_error);
  // The steps finished before the restorer threw, so the placement stays saved.
  EXPECT_TRUE(state_.saved);
  window_->clear_operations();
  // Both directions are refused afterwards, and the fixture's restorer is never reached.
  for (bool on : {false, true}) {
    auto r = pip(on);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Petit \u00e9cran indisponible");
  }
  EXPECT_TRUE(window_->operations().empty());
  EXPECT_TRUE(restorers_.empty());
}

TEST(PipTransitions, AreSwitchedBackOnByTheirOwnThreadAfter600Ms) {
  auto window = std::make_shared<host::RecordingWindow>("t");
  std::promise<std::pair<std::chrono::milliseconds, std::vector<std::string>>> slept;
  // The sleeper reports the delay and what the window had logged at that moment, then returns at
  // once instead of waiting.
  ASSERT_TRUE(restore_transitions_after(window, [&](std::chrono::milliseconds delay) {
    slept.set_value({delay, window->operations()});
  }));
  auto [delay, before] = slept.get_future().get();
  EXPECT_EQ(delay, std::chrono::milliseconds(600));
  // Empty at sleep time, so the wait comes before the thread touches the window.
  EXPECT_THAT(before, IsEmpty());  // the wait comes first
  // Waits for what the thread does, however long the machine takes.
  while (window->operations().empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(window->operations(), ElementsAre("transitions 1"));
}

}  // namespace
}  // namespace tivenza::pip
