// A GTK window whose surface is one WebKit web view over a drawing layer.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app/app.h"
#include "host/app/window.h"

namespace host::gtk {

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // Main thread only. The web view belongs to `context`; `content` is the user content manager
  // that carries the page scripts.
  static Result<std::shared_ptr<WebWindow>> create(App& app,
                                                   GtkApplication* gtk_app,
                                                   WebKitWebContext* context,
                                                   const WindowSettings& settings,
                                                   WebKitUserContentManager* content);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  std::string url() const override;
  void navigate(std::string url) override;

  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<double> scale_factor() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_always_on_top() const override;
  Result<std::optional<Monitor>> current_monitor() const override;

  void set_position(PhysicalPosition position) override;
  void set_size(PhysicalSize size) override;
  void set_min_size(std::optional<LogicalSize> size) override;
  void set_always_on_top(bool on_top) override;
  void maximize() override;
  void unmaximize() override;
  void toggle_maximize() override;
  void minimize() override;
  void unminimize() override;
  void show() override;
  void set_focus() override;
  void close() override;
  void start_dragging() override;
  void start_resize_dragging(ResizeDirection direction) override;
  Result<std::shared_ptr<FrameLayer>> frame_layer() override;
  Result<void> set_transitions_disabled(bool disabled) override;

  // Main thread only.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  // The layer under the web view (a GtkFixed), where native surfaces go.
  GtkWidget* under_layer() const { return under_; }

 private:
  WebWindow(App& app, std::string label) : app_(app), label_(std::move(label)) {}

  // Runs `fn` on the main thread with the live window: at once there, else posted in order.
  // While the window manager has yet to carry out a maximize or unmaximize, it waits after it.
  template <class F>
  void change(F fn);
  // Runs `fn` on the main thread and waits for its result, after the changes posted before it
  // have taken effect; an error once the window is gone. On the main thread it answers at once.
  template <class F>
  auto query(F fn) const -> decltype(fn());
  // Main thread: runs `op` now, or after the pending maximize or unmaximize.
  void run_or_defer(std::function<void()> op);
  // Main thread: asks the window manager to (un)maximize; later operations wait for it.
  void request_maximized(bool maximized);
  // A size that the window's configure must show before the wait for the window manager ends:
  // exactly, or at least (a raised minimum size).
  struct SizeWait {
    int width = 0, height = 0;
    bool at_least = false;
    bool met(int w, int h) const {
      return at_least ? w >= width && h >= height : w == width && h == height;
    }
  };
  // Main thread: later operations wait until the window manager has configured the window (to
  // `size`, when given; and (un)maximized it, when `maximized` says so).
  void await_window_manager(std::optional<bool> maximized,
                            std::optional<SizeWait> size = std::nullopt);
  // Main thread: the window manager did what was asked (or took too long): runs what waited.
  void settle();
  void check_settled();

  static gboolean on_draw_background(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);

  App& app_;
  const std::string label_;

  // Main thread only; null once the window is destroyed.
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  GtkWidget* under_ = nullptr;
  std::shared_ptr<FrameLayer> frame_layer_;  // made on first use
  Rgba background_{};
  bool always_on_top_ = false;
  GdkWindowState state_ = GdkWindowState(0);
  std::optional<LogicalSize> min_size_;
  // While the window manager has yet to carry out a request (a maximize or unmaximize, a move,
  // a resize, or the resize to a raised minimum size), the operations asked for since wait in
  // `deferred_`, in order, and run once it is done (the window has been configured and, for
  // `await_maximized_`, the state has changed) or after a bounded wait. GTK drops a resize asked
  // for while the window manager applies new size hints.
  // A configure that comes before the window manager has carried out a resize (one asked for
  // earlier, or a restack) does not end the wait for that resize: `await_size_` says what the
  // window's size must be.
  bool awaiting_ = false;
  std::optional<bool> await_maximized_;
  std::optional<SizeWait> await_size_;
  bool configured_ = false;
  guint settle_timeout_ = 0;
  std::vector<std::function<void()>> deferred_;
};

}  // namespace host::gtk
