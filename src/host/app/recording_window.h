// A window for tests: it has no screen. It records the addresses it is sent to and the
// operations asked of it, and keeps a placement that its changes move as a window manager would
// (a maximized window fills its monitor's work area and keeps its normal placement to return to).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/app/window.h"

namespace host {

class RecordingWindow final : public Window {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}

  // Test side: what the window is like before the code under test works it.
  struct Placement {
    PhysicalPosition position{100, 50};
    PhysicalSize size{1440, 900};
    bool maximized = false;
    bool minimized = false;
    bool visible = true;
    bool always_on_top = false;
    std::optional<LogicalSize> min_size;
  };
  void set_placement(Placement placement) {
    std::lock_guard lock(mutex_);
    placement_ = placement;
  }
  Placement placement() const {
    std::lock_guard lock(mutex_);
    return placement_;
  }
  void set_monitor(std::optional<Monitor> monitor) {
    std::lock_guard lock(mutex_);
    monitor_ = monitor;
  }
  // Makes the query `what` ("position", "monitor"; "" for every query) fail with `error`;
  // nothing: it answers again.
  void fail_query(const std::string& what, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (error)
      query_errors_[what] = std::move(*error);
    else
      query_errors_.erase(what);
  }
  void fail_transitions(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    transitions_error_ = std::move(error);
  }

  std::vector<std::string> navigations() const {
    std::lock_guard lock(mutex_);
    return navigations_;
  }
  // The operations asked for, in order: "unmaximize", "size 480x270", "position 1416,746",
  // "min 256x144", "on-top 1", "transitions 0", "query position" and so on.
  std::vector<std::string> operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
  }
  void clear_operations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
  }

  const std::string& label() const override { return label_; }
  std::string url() const override {
    std::lock_guard lock(mutex_);
    return navigations_.empty() ? std::string() : navigations_.back();
  }
  void navigate(std::string url) override {
    std::lock_guard lock(mutex_);
    navigations_.push_back(std::move(url));
  }

  Result<PhysicalPosition> outer_position() const override {
    return query("position", [this] { return shown().position; });
  }
  Result<PhysicalSize> outer_size() const override {
    return query("size", [this] { return shown().size; });
  }
  Result<PhysicalSize> inner_size() const override {
    return query("inner size", [this] { return shown().size; });
  }
  Result<double> scale_factor() const override {
    return query("scale", [this] { return monitor_ ? monitor_->scale_factor : 1.0; });
  }
  Result<bool> is_maximized() const override {
    return query("maximized", [this] { return placement_.maximized; });
  }
  Result<bool> is_minimized() const override {
    return query("minimized", [this] { return placement_.minimized; });
  }
  Result<bool> is_visible() const override {
    return query("visible", [this] { return placement_.visible; });
  }
  Result<bool> is_always_on_top() const override {
    return query("on-top", [this] { return placement_.always_on_top; });
  }
  Result<std::optional<Monitor>> current_monitor() const override {
    return query("monitor", [this] { return monitor_; });
  }

  void set_position(PhysicalPosition p) override {
    change("position " + std::to_string(p.x) + "," + std::to_string(p.y),
           [&] { placement_.position = p; });
  }
  void set_size(PhysicalSize s) override {
    change("size " + std::to_string(s.width) + "x" + std::to_string(s.height),
           [&] { placement_.size = s; });
  }
  void set_min_size(std::optional<LogicalSize> s) override {
    change(s ? "min " + std::to_string(int(s->width)) + "x" + std::to_string(int(s->height))
             : std::string("min none"),
           [&] { placement_.min_size = s; });
  }
  void set_always_on_top(bool on_top) override {
    change("on-top " + std::to_string(on_top), [&] { placement_.always_on_top = on_top; });
  }
  void maximize() override {
    change("maximize", [&] { placement_.maximized = true; });
  }
  void unmaximize() override {
    change("unmaximize", [&] { placement_.maximized = false; });
  }
  void toggle_maximize() override {
    change("toggle-maximize", [&] { placement_.maximized = !placement_.maximized; });
  }
  void minimize() override {
    change("minimize", [&] { placement_.minimized = true; });
  }
  void unminimize() override {
    change("unminimize", [&] { placement_.minimized = false; });
  }
  void show() override {
    change("show", [&] { placement_.visible = true; });
  }
  void set_focus() override {
    change("focus", [] {});
  }
  void close() override {
    change("close", [] {});
  }
  void start_dragging() override {
    change("drag", [] {});
  }
  void start_resize_dragging(ResizeDirection) override {
    change("resize-drag", [] {});
  }

  Result<void> set_transitions_disabled(bool disabled) override {
    std::lock_guard lock(mutex_);
    operations_.push_back("transitions " + std::to_string(!disabled));
    if (transitions_error_)
      return unexpected(*transitions_error_);
    return {};
  }

 private:
  // The placement as the screen shows it: a maximized window covers its work area.
  Placement shown() const {
    Placement p = placement_;
    if (p.maximized && monitor_) {
      p.position = monitor_->work_area_position;
      p.size = monitor_->work_area_size;
    }
    return p;
  }
  template <class F>
  auto query(const std::string& what, F fn) const -> Result<decltype(fn())> {
    std::lock_guard lock(mutex_);
    operations_.push_back("query " + what);
    for (const std::string& key : {std::string(), what}) {
      if (auto it = query_errors_.find(key); it != query_errors_.end())
        return unexpected(it->second);
    }
    return fn();
  }
  template <class F>
  void change(std::string what, F fn) {
    std::lock_guard lock(mutex_);
    operations_.push_back(std::move(what));
    fn();
  }

  std::string label_;
  mutable std::mutex mutex_;  // guards the fields below
  std::vector<std::string> navigations_;
  mutable std::vector<std::string> operations_;
  Placement placement_;
  std::optional<Monitor> monitor_;
  std::map<std::string, std::string> query_errors_;
  std::optional<std::string> transitions_error_;
};

// A platform for tests whose windows are RecordingWindows; what is posted to the main thread runs
// at once.
class RecordingPlatform final : public Platform {
 public:
  void post_to_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override {
    return std::shared_ptr<Window>(std::make_shared<RecordingWindow>(settings.label));
  }
  void exit(int) override {}
};

}  // namespace host
