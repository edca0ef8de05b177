// Windows of the application: what a window is created with, and what can be done with it.
// Every operation may be called from any thread: the backend carries it out on the main thread
// (a query waits for its answer; a change returns at once and takes effect in posting order).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.h"

namespace host {

class FrameLayer;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct LogicalSize {
  double width = 0, height = 0;
};

struct PhysicalPosition {
  int32_t x = 0, y = 0;
};

struct PhysicalSize {
  uint32_t width = 0, height = 0;
};

struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

struct WindowSettings {
  std::string label;
  // A path of the application's local pages ("index.html") or an absolute http(s) address.
  std::string url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool decorations = true;
  std::optional<Rgba> background_color;
  std::optional<Rgba> webview_background_color;
  // Scripts run at the start of every page, in the top frame only.
  std::vector<std::string> init_scripts;
  std::optional<std::string> user_agent;
  // False: local pages are drawn without accelerated compositing, so their transparent areas
  // turn opaque; where WebKit composites in software, each frame of a composited page costs a
  // whole window.
  bool composite_local_pages = true;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // The web view's current address; nothing until the first navigation has committed.
  virtual std::string url() const = 0;
  virtual void navigate(std::string url) = 0;

  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_always_on_top() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;

  virtual void set_position(PhysicalPosition position) = 0;
  virtual void set_size(PhysicalSize size) = 0;
  virtual void set_min_size(std::optional<LogicalSize> size) = 0;
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  virtual void close() = 0;
  virtual void start_dragging() = 0;
  virtual void start_resize_dragging(ResizeDirection direction) = 0;

  // The picture layer under the web view: made on the first call, the same one afterwards.
  virtual Result<std::shared_ptr<FrameLayer>> frame_layer() {
    return unexpected(std::string("this window has no picture layer"));
  }

  // Switches the window manager's animated transitions of this window off, or back on. Not
  // posted: it takes effect from the calling thread at once. Where the platform has no such
  // switch it does nothing; an error when the window has no native window of the platform's kind.
  virtual Result<void> set_transitions_disabled(bool disabled) = 0;
};

}  // namespace host
