// A window for tests: it has no screen, and records the addresses it is sent to.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/app/window.h"

namespace host {

class RecordingWindow final : public Window {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}

  std::vector<std::string> navigations() const {
    std::lock_guard lock(mutex_);
    return navigations_;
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

  Result<PhysicalPosition> outer_position() const override { return PhysicalPosition{}; }
  Result<PhysicalSize> outer_size() const override { return PhysicalSize{}; }
  Result<PhysicalSize> inner_size() const override { return PhysicalSize{}; }
  Result<double> scale_factor() const override { return 1.0; }
  Result<bool> is_maximized() const override { return false; }
  Result<bool> is_minimized() const override { return false; }
  Result<bool> is_visible() const override { return true; }
  Result<bool> is_always_on_top() const override { return false; }
  Result<std::optional<Monitor>> current_monitor() const override {
    return std::optional<Monitor>();
  }
  void set_position(PhysicalPosition) override {}
  void set_size(PhysicalSize) override {}
  void set_min_size(std::optional<LogicalSize>) override {}
  void set_always_on_top(bool) override {}
  void maximize() override {}
  void unmaximize() override {}
  void toggle_maximize() override {}
  void minimize() override {}
  void unminimize() override {}
  void show() override {}
  void set_focus() override {}
  void close() override {}
  void start_dragging() override {}
  void start_resize_dragging(ResizeDirection) override {}

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> navigations_;
};

}  // namespace host
