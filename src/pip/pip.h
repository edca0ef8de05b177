// Picture-in-picture: the main window shrunk to a small always-on-top window at the bottom right
// of its monitor's work area, and put back exactly where and how it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "host/app/window.h"
#include "host/base/result.h"

namespace tivenza::pip {

inline constexpr std::string_view kStateUnavailable = "Petit \u00e9cran indisponible";
inline constexpr std::string_view kNoMonitor = "\u00c9cran introuvable";

inline constexpr double kPipWidth = 480;   // logical pixels
inline constexpr double kPipHeight = 270;  // logical pixels
inline constexpr double kPipMargin = 24;   // logical pixels, from the work area's right and bottom
inline constexpr host::LogicalSize kPipMinSize{256, 144};
inline constexpr host::LogicalSize kNormalMinSize{1024, 640};

// The placement to return to, in physical pixels (outer edges, screen coordinates).
struct SavedWindow {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool maximized = false;
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

// Managed state. `saved` is empty exactly when the window is not in picture-in-picture. The
// mutex is held for a whole switch; `unusable` is set when a holder failed abnormally while it
// held it, and then stays.
struct PipState {
  std::mutex mutex;
  std::optional<SavedWindow> saved;  // guarded by mutex
  bool unusable = false;             // guarded by mutex
};

// Where the small window goes, in physical pixels.
struct PipTarget {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const PipTarget&, const PipTarget&) = default;
};

// round(logical × scale), halves away from zero, saturated to 32 bits; 0 when undefined.
int32_t scaled_pixels(double logical, double scale);
// The small window's size and its place at the bottom right of the monitor's work area.
PipTarget pip_target(const host::Monitor& monitor);

// Switches the window's animated transitions back on some time after a switch, on a thread of
// its own; an error when that thread cannot be started.
using TransitionsRestorer = std::function<host::Result<void>(std::shared_ptr<host::Window>)>;
host::Result<void> restore_transitions_later(std::shared_ptr<host::Window> window);

// Waits for the given time on the calling thread.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
// restore_transitions_later with its thread's wait made by `sleep`.
host::Result<void> restore_transitions_after(std::shared_ptr<host::Window> window, Sleeper sleep);

// The command window_pip: into picture-in-picture (on) or back. Blocks while it switches; two
// calls never interleave.
host::Result<void> window_pip(const std::shared_ptr<host::Window>& window,
                              PipState& state,
                              bool on,
                              const TransitionsRestorer& restore = restore_transitions_later);

}  // namespace tivenza::pip
