/*
 * Switches the main window into and out of picture-in-picture under a lock held for the whole
 * switch. Entering reads the monitor and computes the target with pip_target, then turns off
 * native transitions. enter_steps then saves the placement and shrinks the window to the corner,
 * on top. Leaving takes the saved placement out of PipState, turns off transitions and replays it
 * with leave_steps. Once transitions are off, finish always calls the restorer, whose default
 * turns them back on after 600 ms from a detached thread.
 */
#include "pip/pip.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

namespace tivenza::pip {
namespace {

// The wait before transitions are switched back on by restore_transitions_after's thread.
constexpr auto kTransitionsDelay = std::chrono::milliseconds(600);

// Clamps a 64-bit sum into int32_t, so corner arithmetic on extreme sizes saturates instead of
// wrapping.
int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The state's lock for one switch; a holder that leaves by an exception marks the state
// unusable.
class SwitchLock {
 public:
  // Records how many exceptions were already in flight, so the destructor can tell a new exception
  // from an unwinding that was already under way when the lock was taken.
  explicit SwitchLock(PipState& state)
      : state_(state), lock_(state.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~SwitchLock() {
    // Runs before lock_ is released (members are destroyed after the body), so unusable is written
    // while the mutex is still held.
    if (std::uncaught_exceptions() > exceptions_)
      state_.unusable = true;
  }

 private:
  PipState& state_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

std::string text(std::string_view s) {
  return std::string(s);
}

// Steps after the native window's transitions are off; the first failure ends them.
host::Result<void> enter_steps(host::Window& window,
                               PipState& state,
                               bool maximized,
                               const PipTarget& target) {
  // Unmaximizing first makes the position and size read next the normal placement; the maximized
  // flag is saved separately.
  if (maximized)
    window.unmaximize();
  auto position = window.outer_position();
  // Nothing is saved on a failed read, so the state still says the window is not in
  // picture-in-picture; the caller still runs the restorer through finish.
  if (!position)
    return host::unexpected(std::move(position).error());
  auto size = window.outer_size();
  if (!size)
    return host::unexpected(std::move(size).error());
  // Written only once both reads succeeded.
  state.saved = SavedWindow{position->x, position->y, size->width, size->height, maximized};
  window.set_min_size(kPipMinSize);
  // Negative target sizes become 0 before the unsigned conversion.
  window.set_size({static_cast<uint32_t>(std::max(target.width, 0)),
                   static_cast<uint32_t>(std::max(target.height, 0))});
  window.set_position({target.left, target.top});
  window.set_always_on_top(true);
  return {};
}

// Return values are not checked. Maximize comes last, so the window first regains its normal size
// and position, which it will return to when unmaximized.
void leave_steps(host::Window& window, const SavedWindow& saved) {
  window.set_always_on_top(false);
  window.set_min_size(kNormalMinSize);
  window.set_size({saved.width, saved.height});
  window.set_position({saved.x, saved.y});
  if (saved.maximized)
    window.maximize();
}

// The switch's answer: its own failure first, else the restorer's.
host::Result<void> finish(const std::shared_ptr<host::Window>& window,
                          host::Result<void> steps,
                          const TransitionsRestorer& restore) {
  // The restorer runs before the step result is checked, so transitions come back even after a
  // failed step; the step's error takes precedence over the restorer's.
  auto restored = restore(window);
  if (!steps)
    return steps;
  return restored;
}

}  // namespace

// Examples: 270 × 1.25 = 337.5 rounds to 338 and -0.5 rounds to -1. NaN gives 0, and values at or
// beyond either int32 bound give that bound, infinities included.
int32_t scaled_pixels(double logical, double scale) {
  double v = std::round(logical * scale);
  if (std::isnan(v))
    return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// At scale 1 on a 1920×1040 work area at 0,0: left = 1920 − 480 − 24 = 1416 and top = 1040 − 270 −
// 24 = 746.
PipTarget pip_target(const host::Monitor& monitor) {
  double s = monitor.scale_factor;
  int32_t w = scaled_pixels(kPipWidth, s);
  int32_t h = scaled_pixels(kPipHeight, s);
  int32_t m = scaled_pixels(kPipMargin, s);
  const auto& origin = monitor.work_area_position;
  const auto& size = monitor.work_area_size;
  // The sums are done in 64 bits and then saturated, so huge scaled sizes give INT32_MIN rather
  // than wrapping.
  return PipTarget{saturate(int64_t(origin.x) + int64_t(size.width) - w - m),
                   saturate(int64_t(origin.y) + int64_t(size.height) - h - m), w, h};
}

host::Result<void> restore_transitions_later(std::shared_ptr<host::Window> window) {
  return restore_transitions_after(std::move(window), [](std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
  });
}

host::Result<void> restore_transitions_after(std::shared_ptr<host::Window> window, Sleeper sleep) {
  try {
    // The lambda owns a shared_ptr to the window, which keeps it alive for the detached thread;
    // the result of re-enabling transitions is discarded.
    std::thread([window = std::move(window), sleep = std::move(sleep)] {
      sleep(kTransitionsDelay);
      (void)window->set_transitions_disabled(false);
    }).detach();
  } catch (const std::system_error& e) {
    return host::unexpected("cannot start a thread: " + std::string(e.what()));
  }
  return {};
}

host::Result<void> window_pip(const std::shared_ptr<host::Window>& window,
                              PipState& state,
                              bool on,
                              const TransitionsRestorer& restore) {
  // Held until return, across the restorer too, so two switches never interleave.
  SwitchLock lock(state);
  if (state.unusable)
    return host::unexpected(text(kStateUnavailable));

  if (!on) {
    // The saved placement is cleared before anything else, so a failed leave still ends
    // picture-in-picture in the state.
    std::optional<SavedWindow> saved = std::exchange(state.saved, std::nullopt);
    if (!saved)
      return {};
    // Failing here returns before any change and without calling the restorer.
    if (auto native = window->set_transitions_disabled(true); !native)
      return native;
    leave_steps(*window, *saved);
    return finish(window, {}, restore);
  }

  // Already in picture-in-picture: a second "on" changes nothing.
  if (state.saved)
    return {};
  auto monitor = window->current_monitor();
  if (!monitor)
    return host::unexpected(std::move(monitor).error());
  // The query succeeded but found no monitor.
  if (!*monitor)
    return host::unexpected(text(kNoMonitor));
  PipTarget target = pip_target(**monitor);
  // A failed query counts as not maximized.
  bool maximized = window->is_maximized().value_or(false);

  // Transitions go off before any geometry change; if that fails, nothing changed and no restorer
  // runs.
  if (auto native = window->set_transitions_disabled(true); !native)
    return native;
  return finish(window, enter_steps(*window, state, maximized, target), restore);
}

}  // namespace tivenza::pip
