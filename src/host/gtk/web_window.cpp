/*
 * Hosts a WebKit view in a GTK window, on top of an opaque layer that paints the background colour
 * and carries the frame layer. Commands from any thread go through change(), which moves them to
 * the main thread, and queries go through query(), which blocks the caller until the main thread
 * answers. After a move, resize or maximize state change, await_window_manager() holds back later
 * commands until configure and window-state events show the window manager has acted, or until
 * kSettleTimeoutMs passes; settle() then runs the held commands in order. Closing clears the
 * widget pointers, so later commands do nothing and queries return kClosed.
 */
#include "host/gtk/web_window.h"

#include "host/gtk/compositing_policy.h"
#include "host/gtk/frame_painter.h"

#include <cmath>
#include <future>

namespace host::gtk {
namespace {

// Channels scale from 0–255 to 0–1; for example 128 becomes about 0.502.
GdkRGBA to_gdk(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

// No size clears the minimum by passing an empty hint mask; otherwise the logical size is rounded,
// e.g. 399.6 becomes 400.
void set_min_size_hints(GtkWindow* window, const std::optional<LogicalSize>& size) {
  GdkGeometry geometry{};
  if (!size) {
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(0));
    return;
  }
  geometry.min_width = static_cast<int>(std::lround(size->width));
  geometry.min_height = static_cast<int>(std::lround(size->height));
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

GdkWindowEdge to_edge(ResizeDirection d) {
  switch (d) {
    case ResizeDirection::East:
      return GDK_WINDOW_EDGE_EAST;
    case ResizeDirection::North:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeDirection::NorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeDirection::NorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeDirection::South:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeDirection::SouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeDirection::SouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeDirection::West:
      return GDK_WINDOW_EDGE_WEST;
  }
  // Reached only for a value outside the enumerators listed above.
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The pointer's position on the screen while the primary button is held: moves and resizes
// that a page asks for start only then, so a released button never leaves one pending.
bool held_pointer_position(GtkWidget* widget, int& x, int& y) {
  // The position is in root-window coordinates, which the move and resize drags below expect.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
  if (!pointer || !root)
    return false;
  GdkModifierType mask;
  gdk_window_get_device_position(root, pointer, &x, &y, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

// Error text that queries return once the window has been destroyed.
const std::string kClosed = "the window is closed";

// How long later operations wait for the window manager to carry out a maximize or unmaximize.
constexpr guint kSettleTimeoutMs = 2000;

}  // namespace

Result<std::shared_ptr<WebWindow>> WebWindow::create(App& app,
                                                     GtkApplication* gtk_app,
                                                     WebKitWebContext* context,
                                                     const WindowSettings& settings,
                                                     WebKitUserContentManager* content) {
  // Signal handlers below receive the raw pointer; on_destroy clears the widget fields so later
  // calls see a closed window.
  std::shared_ptr<WebWindow> w(new WebWindow(app, settings.label));
  GtkWidget* window = gtk_application_window_new(gtk_app);
  if (!window)
    return unexpected(std::string("cannot create a window"));
  w->window_ = GTK_WINDOW(window);
  gtk_window_set_title(w->window_, settings.title.c_str());
  gtk_window_set_default_size(w->window_, static_cast<int>(std::lround(settings.inner_size.width)),
                              static_cast<int>(std::lround(settings.inner_size.height)));
  // Kept for set_min_size, which replaces both the field and the hints.
  w->min_size_ = settings.min_inner_size;
  set_min_size_hints(w->window_, w->min_size_);
  gtk_window_set_decorated(w->window_, settings.decorations);
  if (settings.background_color)
    w->background_ = *settings.background_color;

  // The fixed widget sits at the bottom of the overlay and the web view above it, so transparent
  // parts of the page show the background colour and the frame layer.
  GtkWidget* overlay = gtk_overlay_new();
  w->under_ = gtk_fixed_new();
  g_signal_connect(w->under_, "draw", G_CALLBACK(&WebWindow::on_draw_background), w.get());
  gtk_container_add(GTK_CONTAINER(overlay), w->under_);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  w->web_view_ = WEBKIT_WEB_VIEW(view);
  WebKitSettings* web_settings = webkit_web_view_get_settings(w->web_view_);
  if (settings.user_agent)
    webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
  if (settings.webview_background_color) {
    GdkRGBA bg = to_gdk(*settings.webview_background_color);
    webkit_web_view_set_background_color(w->web_view_, &bg);
  }
  if (!settings.composite_local_pages)
    draw_local_pages_without_compositing(w->web_view_, app.context().bridge.local_scheme,
                                         settings.url);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view);
  gtk_container_add(GTK_CONTAINER(window), overlay);

  g_signal_connect(window, "destroy", G_CALLBACK(&WebWindow::on_destroy), w.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(&WebWindow::on_window_state), w.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(&WebWindow::on_configure), w.get());
  // Maximized before the window is shown; await_window_manager skips unmapped windows, so nothing
  // is held back by this.
  if (settings.maximized)
    gtk_window_maximize(w->window_);
  gtk_widget_show_all(window);
  // Runs inline, since creation happens on the main thread when change() sees it is already there.
  w->navigate(settings.url);
  return w;
}

// A pending timeout would otherwise call settle() on a freed window.
WebWindow::~WebWindow() {
  if (settle_timeout_)
    g_source_remove(settle_timeout_);
}

// Built on first request on the main thread, painting on under_; later calls return the same
// layer.
Result<std::shared_ptr<FrameLayer>> WebWindow::frame_layer() {
  return app_.query_on_main([this]() -> Result<std::shared_ptr<FrameLayer>> {
    if (!window_)
      return unexpected(kClosed);
    if (!frame_layer_)
      frame_layer_ = std::make_shared<FramePainter>(under_);
    return frame_layer_;
  });
}

gboolean WebWindow::on_draw_background(GtkWidget*, cairo_t* cr, gpointer self) {
  // Drawn opaque: without a compositor an X window cannot be see-through, and what shows
  // through the page's transparent areas is this layer.
  const Rgba& c = static_cast<WebWindow*>(self)->background_;
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
  cairo_paint(cr);
  // FALSE lets the overlay's children draw over the background.
  return FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->window_ = nullptr;
  w->web_view_ = nullptr;
  w->under_ = nullptr;
  w->settle();                       // what waited answers that the window is closed
  w->app_.forget_window(w->label_);  // may release the last reference to `w`
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // Stored for is_minimized and for check_settled's maximize test.
  w->state_ = event->new_window_state;
  w->check_settled();
  return FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // With no size awaited, any configure event counts; with one, only an event whose size meets the
  // wait does.
  if (!w->await_size_ || w->await_size_->met(event->width, event->height))
    w->configured_ = true;
  w->check_settled();
  return FALSE;
}

// Held commands keep their order in deferred_ until settle() runs them.
void WebWindow::run_or_defer(std::function<void()> op) {
  if (awaiting_)
    deferred_.push_back(std::move(op));
  else
    op();
}

// Waits only when the state is to change; maximizing a window that is already maximized expects no
// event, so no wait starts.
void WebWindow::request_maximized(bool maximized) {
  bool now = gtk_window_is_maximized(window_);
  if (maximized)
    gtk_window_maximize(window_);
  else
    gtk_window_unmaximize(window_);
  if (now != maximized)
    await_window_manager(maximized);
}

void WebWindow::await_window_manager(std::optional<bool> maximized, std::optional<SizeWait> size) {
  // An unmapped window gets no configure or state events, so waiting would only run into the
  // timeout.
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_)))
    return;
  // A newer wait replaces an older one, and its timeout starts over from full.
  if (settle_timeout_)
    g_source_remove(settle_timeout_);
  awaiting_ = true;
  await_maximized_ = maximized;
  await_size_ = size;
  configured_ = false;
  settle_timeout_ = g_timeout_add(
      kSettleTimeoutMs,
      [](gpointer self) -> gboolean {
        auto* w = static_cast<WebWindow*>(self);
        w->settle_timeout_ = 0;
        w->settle();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Both conditions must hold: a configure event accepted by on_configure, and, when a maximize
// state was asked for, that state shown. For example after a maximize, a configure event arriving
// before the window-state event still waits until the MAXIMIZED bit is set.
void WebWindow::check_settled() {
  if (!awaiting_ || !configured_)
    return;
  if (!await_maximized_ || ((state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0) == *await_maximized_)
    settle();
}

// Also reached from the timeout and from on_destroy, so every held command runs exactly once.
void WebWindow::settle() {
  if (settle_timeout_) {
    g_source_remove(settle_timeout_);
    settle_timeout_ = 0;
  }
  awaiting_ = false;
  await_maximized_.reset();
  await_size_.reset();
  // An operation may ask for another maximize or unmaximize: the rest waits for that one.
  std::vector<std::function<void()>> waiting = std::exchange(deferred_, {});
  for (size_t i = 0; i < waiting.size(); ++i) {
    // A command just run began a new wait; the commands not yet run go back to deferred_ for the
    // next settle().
    if (awaiting_) {
      deferred_.insert(deferred_.end(), std::make_move_iterator(waiting.begin() + i),
                       std::make_move_iterator(waiting.end()));
      return;
    }
    waiting[i]();
  }
}

// The weak pointer is checked twice: once when the posted call arrives and again when a held
// command finally runs, since the window may close in between.
template <class F>
void WebWindow::change(F fn) {
  auto run = [self = weak_from_this(), fn = std::move(fn)]() mutable {
    auto w = self.lock();
    if (!w || !w->window_)
      return;
    w->run_or_defer([weak = std::weak_ptr<WebWindow>(w), fn = std::move(fn)]() mutable {
      if (auto w = weak.lock(); w && w->window_)
        fn(*w);
    });
  };
  // On the main thread the command runs or is held immediately, without a trip through the event
  // loop.
  if (app_.platform()->on_main_thread())
    run();
  else
    app_.post_to_main(std::move(run));
}

// On the main thread the answer is computed at once and not held behind pending commands, since
// waiting there would block the loop that delivers the events. From another thread the query is
// queued behind pending commands, so it sees their results.
template <class F>
auto WebWindow::query(F fn) const -> decltype(fn()) {
  using R = decltype(fn());
  if (app_.platform()->on_main_thread())
    return window_ ? fn() : R(unexpected(kClosed));
  // The caller holds the window while it waits, so `this` outlives the answer.
  auto answer = std::make_shared<std::promise<R>>();
  auto self = const_cast<WebWindow*>(this);
  app_.post_to_main([self, answer, &fn] {
    auto run = [self, answer, &fn] {
      answer->set_value(self->window_ ? fn() : R(unexpected(kClosed)));
    };
    if (self->window_)
      self->run_or_defer(run);
    else
      run();
  });
  return answer->get_future().get();
}

// Not held behind pending commands; gives an empty string once the view is gone or before a page
// has a URI.
std::string WebWindow::url() const {
  return app_.query_on_main([this] {
    const char* uri = web_view_ ? webkit_web_view_get_uri(web_view_) : nullptr;
    return std::string(uri ? uri : "");
  });
}

void WebWindow::navigate(std::string url) {
  change([url = std::move(url)](WebWindow& w) {
    std::string target = url;
    if (!url.starts_with("http://") && !url.starts_with("https://") &&
        url.find("://") == std::string::npos) {
      const std::string& scheme = w.app_.context().bridge.local_scheme;
      target = scheme + "://localhost/" + (url.starts_with("/") ? url.substr(1) : url);
    }
    webkit_web_view_load_uri(w.web_view_, target.c_str());
  });
}

// GTK's integer scale, returned as a double.
Result<double> WebWindow::scale_factor() const {
  return query([this]() -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  });
}

// Frame extents include decorations; before the window has a GdkWindow, GTK's own position is
// used. Logical values are scaled, e.g. x=100 at scale 2 gives 200.
Result<PhysicalPosition> WebWindow::outer_position() const {
  return query([this]() -> Result<PhysicalPosition> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    int x = 0, y = 0;
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    } else {
      gtk_window_get_position(window_, &x, &y);
    }
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<PhysicalSize> WebWindow::outer_size() const {
  return query([this]() -> Result<PhysicalSize> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    int w = 0, h = 0;
    if (gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      w = frame.width;
      h = frame.height;
    } else {
      gtk_window_get_size(window_, &w, &h);
    }
    return PhysicalSize{uint32_t(w * scale), uint32_t(h * scale)};
  });
}

// The window widget's allocation, without decorations, scaled to physical pixels.
Result<PhysicalSize> WebWindow::inner_size() const {
  return query([this]() -> Result<PhysicalSize> {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    int w = gtk_widget_get_allocated_width(GTK_WIDGET(window_));
    int h = gtk_widget_get_allocated_height(GTK_WIDGET(window_));
    return PhysicalSize{uint32_t(w * scale), uint32_t(h * scale)};
  });
}

Result<bool> WebWindow::is_maximized() const {
  return query([this]() -> Result<bool> { return bool(gtk_window_is_maximized(window_)); });
}

Result<bool> WebWindow::is_minimized() const {
  return query([this]() -> Result<bool> { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

Result<bool> WebWindow::is_visible() const {
  return query(
      [this]() -> Result<bool> { return bool(gtk_widget_get_visible(GTK_WIDGET(window_))); });
}

Result<bool> WebWindow::is_always_on_top() const {
  // Answered from the stored value set by set_always_on_top, not read back from the window
  // manager.
  return query([this]() -> Result<bool> { return always_on_top_; });
}

// No monitor when the window is not realized or GDK finds none for it.
Result<std::optional<Monitor>> WebWindow::current_monitor() const {
  return query([this]() -> Result<std::optional<Monitor>> {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor)
      return std::optional<Monitor>();
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    Monitor m;
    m.position = {geometry.x * scale, geometry.y * scale};
    m.size = {uint32_t(geometry.width * scale), uint32_t(geometry.height * scale)};
    m.work_area_position = {work.x * scale, work.y * scale};
    m.work_area_size = {uint32_t(work.width * scale), uint32_t(work.height * scale)};
    m.scale_factor = scale;
    return std::optional<Monitor>(m);
  });
}

// Physical coordinates are divided by the scale with integer division, e.g. 301 at scale 2 moves
// to 150; only a real move waits for the window manager.
void WebWindow::set_position(PhysicalPosition p) {
  change([p](WebWindow& w) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window_));
    int x = 0, y = 0;
    gtk_window_get_position(w.window_, &x, &y);
    gtk_window_move(w.window_, p.x / scale, p.y / scale);
    if (x != p.x / scale || y != p.y / scale)
      w.await_window_manager(std::nullopt);
  });
}

void WebWindow::set_size(PhysicalSize s) {
  change([s](WebWindow& w) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window_));
    // At least 1: a physical width of 1 at scale 2 would otherwise become 0.
    int width = std::max<int>(1, s.width / scale), height = std::max<int>(1, s.height / scale);
    int now_width = 0, now_height = 0;
    gtk_window_get_size(w.window_, &now_width, &now_height);
    gtk_window_resize(w.window_, width, height);
    // A maximize asked for next must not reach the window manager before this size does.
    if (now_width != width || now_height != height)
      w.await_window_manager(std::nullopt, SizeWait{width, height, false});
  });
}

void WebWindow::set_min_size(std::optional<LogicalSize> size) {
  change([size](WebWindow& w) {
    w.min_size_ = size;
    set_min_size_hints(w.window_, size);
    // A window smaller than its new minimum is resized by the window manager.
    int width = 0, height = 0;
    gtk_window_get_size(w.window_, &width, &height);
    if (size && (width < std::lround(size->width) || height < std::lround(size->height)))
      w.await_window_manager(std::nullopt, SizeWait{int(std::lround(size->width)),
                                                    int(std::lround(size->height)), true});
  });
}

void WebWindow::set_always_on_top(bool on_top) {
  change([on_top](WebWindow& w) {
    w.always_on_top_ = on_top;
    gtk_window_set_keep_above(w.window_, on_top);
  });
}

// Maximize, unmaximize and toggle go through request_maximized so later commands wait for the new
// state.
void WebWindow::maximize() {
  change([](WebWindow& w) { w.request_maximized(true); });
}

void WebWindow::unmaximize() {
  change([](WebWindow& w) { w.request_maximized(false); });
}

void WebWindow::toggle_maximize() {
  change([](WebWindow& w) { w.request_maximized(!gtk_window_is_maximized(w.window_)); });
}

// Minimizing, showing and focusing start no wait; later commands run at once.
void WebWindow::minimize() {
  change([](WebWindow& w) { gtk_window_iconify(w.window_); });
}

void WebWindow::unminimize() {
  change([](WebWindow& w) { gtk_window_deiconify(w.window_); });
}

void WebWindow::show() {
  change([](WebWindow& w) { gtk_widget_show(GTK_WIDGET(w.window_)); });
}

void WebWindow::set_focus() {
  change([](WebWindow& w) { gtk_window_present_with_time(w.window_, GDK_CURRENT_TIME); });
}

void WebWindow::close() {
  change([](WebWindow& w) { gtk_window_close(w.window_); });
}

// Does nothing unless the primary button is still down when the command runs.
void WebWindow::start_dragging() {
  change([](WebWindow& w) {
    int x, y;
    if (held_pointer_position(GTK_WIDGET(w.window_), x, y))
      gtk_window_begin_move_drag(w.window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  });
}

void WebWindow::start_resize_dragging(ResizeDirection direction) {
  change([direction](WebWindow& w) {
    int x, y;
    if (held_pointer_position(GTK_WIDGET(w.window_), x, y))
      gtk_window_begin_resize_drag(w.window_, to_edge(direction), GDK_BUTTON_PRIMARY, x, y,
                                   GDK_CURRENT_TIME);
  });
}

Result<void> WebWindow::set_transitions_disabled(bool) {
  // X11 window managers have no such switch.
  return {};
}

}  // namespace host::gtk
