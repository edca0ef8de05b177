#include "host/gtk/frame_painter.h"

#include <algorithm>
#include <cmath>

namespace host::gtk {
namespace {

// The largest picture the painter asks for on a side.
constexpr uint32_t kMaxSide = 4096;

struct WakeSource {
  GSource source;
};

gboolean dispatch_wake(GSource* source, GSourceFunc callback, gpointer data) {
  g_source_set_ready_time(source, -1);
  return callback(data);
}

GSourceFuncs kWakeFuncs = {nullptr, nullptr, dispatch_wake, nullptr, nullptr, nullptr};

}  // namespace

FramePainter::FramePainter(GtkWidget* under) : under_(GTK_WIDGET(g_object_ref(under))) {
  area_ = gtk_drawing_area_new();
  gtk_fixed_put(GTK_FIXED(under), area_, 0, 0);
  g_signal_connect(area_, "draw", G_CALLBACK(&FramePainter::on_draw), this);
  g_signal_connect(area_, "destroy", G_CALLBACK(&FramePainter::on_destroy), this);
  // The area takes the container's whole size without asking for any, so that a rectangle
  // beyond the window never makes the window larger.
  g_signal_connect_after(under, "size-allocate", G_CALLBACK(&FramePainter::on_under_allocate),
                         this);
  gtk_widget_show(area_);

  wake_ = g_source_new(&kWakeFuncs, sizeof(WakeSource));
  g_source_set_callback(wake_, &FramePainter::on_wake, this, nullptr);
  g_source_set_ready_time(wake_, -1);
  g_source_attach(wake_, nullptr);
}

FramePainter::~FramePainter() {
  g_source_destroy(wake_);
  g_source_unref(wake_);
  if (area_)
    g_signal_handlers_disconnect_by_data(area_, this);
  g_signal_handlers_disconnect_by_data(under_, this);
  g_object_unref(under_);
  for (cairo_surface_t* s : surfaces_) {
    if (s)
      cairo_surface_destroy(s);
  }
}

void FramePainter::place(LogicalRect wanted) {
  // Kept well inside what cairo's fixed-point coordinates can hold; beyond it nothing shows.
  static constexpr int64_t kLimit = int64_t{1} << 20;
  auto clamp = [](int64_t v) { return std::clamp(v, -kLimit, kLimit); };
  int64_t left = clamp(wanted.x), top = clamp(wanted.y);
  LogicalRect rect{int32_t(left), int32_t(top),
                   int32_t(clamp(int64_t{wanted.x} + wanted.width) - left),
                   int32_t(clamp(int64_t{wanted.y} + wanted.height) - top)};
  if (visible_ && rect == rect_)
    return;
  redraw_picture();
  rect_ = rect;
  visible_ = true;
  update_target_size();
  redraw_picture();
}

void FramePainter::hide() {
  if (!visible_)
    return;
  redraw_picture();
  visible_ = false;
  update_target_size();
}

void FramePainter::update_target_size() {
  uint64_t size = 0;
  if (visible_ && area_) {
    int scale = gtk_widget_get_scale_factor(area_);
    size = uint64_t(uint32_t(rect_.width) * uint32_t(scale)) << 32 |
           uint32_t(rect_.height) * uint32_t(scale);
  }
  target_size_.store(size, std::memory_order_relaxed);
}

std::optional<FrameFormat> FramePainter::configure(uint32_t width, uint32_t height) {
  // The picture at its size on the screen: the producer's scaling is part of the conversion it
  // makes anyway, where scaling in the painter would cost a pass over every frame.
  uint64_t target = target_size_.load(std::memory_order_relaxed);
  uint32_t target_w = uint32_t(target >> 32), target_h = uint32_t(target);
  if (width && height && target_w >= 2 && target_h >= 2) {
    double fit = std::min({double(target_w) / width, double(target_h) / height,
                           double(kMaxSide) / width, double(kMaxSide) / height});
    width = std::max<uint32_t>(1, uint32_t(std::lround(width * fit)));
    height = std::max<uint32_t>(1, uint32_t(std::lround(height * fit)));
  }
  std::optional<FrameFormat> format = FrameMailbox::format_for(width, height);
  std::shared_ptr<FrameMailbox> box;
  if (format)
    box = FrameMailbox::create(*format);
  {
    std::lock_guard lock(mailbox_mutex_);
    mailbox_ = box;
  }
  producing_ = std::move(box);
  if (!wake_pending_.exchange(true))
    g_source_set_ready_time(wake_, 0);
  if (!producing_)
    return std::nullopt;
  return producing_->format();
}

uint8_t* FramePainter::begin_frame() {
  return producing_ ? producing_->back() : nullptr;
}

void FramePainter::end_frame(const FrameView& view) {
  if (!producing_)
    return;
  producing_->publish(view);
  if (!wake_pending_.exchange(true))
    g_source_set_ready_time(wake_, 0);
}

void FramePainter::clear() {
  {
    std::lock_guard lock(mailbox_mutex_);
    mailbox_.reset();
  }
  if (!wake_pending_.exchange(true))
    g_source_set_ready_time(wake_, 0);
}

gboolean FramePainter::on_wake(gpointer self) {
  auto* p = static_cast<FramePainter*>(self);
  p->wake_pending_.store(false);
  p->redraw_picture();
  return G_SOURCE_CONTINUE;
}

void FramePainter::redraw_picture() {
  if (!area_ || !visible_)
    return;
  // Redrawn on the whole window, so that the web view above paints the page over the picture
  // again. Asked to draw a part of itself, the web view (WebKitGTK 2.50 on GTK 3) paints the page
  // only inside that part mirrored top to bottom, so the band redrawn is its own mirror image: the
  // rectangle's columns, between its edges and their mirrors. The area has the web view's size.
  int64_t height = gtk_widget_get_allocated_height(area_);
  int64_t top = std::clamp<int64_t>(rect_.y, 0, height);
  int64_t bottom = std::clamp<int64_t>(int64_t{rect_.y} + rect_.height, 0, height);
  if (top >= bottom)
    return;
  int64_t band_top = std::min(top, height - bottom), band_bottom = std::max(bottom, height - top);
  GtkWidget* window = gtk_widget_get_toplevel(area_);
  int x = rect_.x, y = int(band_top);
  if (window != area_)
    gtk_widget_translate_coordinates(area_, window, rect_.x, int(band_top), &x, &y);
  gtk_widget_queue_draw_area(window, x, y, rect_.width, int(band_bottom - band_top));
}

void FramePainter::adopt_surfaces(const std::shared_ptr<FrameMailbox>& box) {
  if (box == painted_box_)
    return;
  for (cairo_surface_t*& s : surfaces_) {
    if (s)
      cairo_surface_destroy(s);
    s = nullptr;
  }
  painted_box_ = box;
  if (!box)
    return;
  const FrameFormat& f = box->format();
  for (uint32_t i = 0; i < FrameMailbox::kSlots; ++i) {
    surfaces_[i] = cairo_image_surface_create_for_data(
        box->slot(i), CAIRO_FORMAT_RGB24, static_cast<int>(f.width), static_cast<int>(f.height),
        static_cast<int>(f.pitch));
  }
}

gboolean FramePainter::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* p = static_cast<FramePainter*>(self);
  if (!p->visible_)
    return FALSE;
  const LogicalRect& r = p->rect_;
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);

  std::shared_ptr<FrameMailbox> box;
  {
    std::lock_guard lock(p->mailbox_mutex_);
    box = p->mailbox_;
  }
  p->adopt_surfaces(box);
  std::optional<uint32_t> slot = box ? box->take_newest() : std::nullopt;
  cairo_surface_t* frame = slot ? p->surfaces_[*slot] : nullptr;
  if (!frame || cairo_surface_status(frame) != CAIRO_STATUS_SUCCESS) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    return FALSE;
  }

  // The view scaled to fit, its proportions kept, centred on black. A whole frame of the
  // rectangle's size (what the painter asks the producer for) is copied unscaled, at whole pixels.
  const FrameFormat& f = box->format();
  FrameView view = box->view(*slot);
  if (!(view.width > 0 && view.height > 0))
    view = FrameView{0, 0, double(f.width), double(f.height), 0};
  // The view's size on the screen before scaling: its own, or as wide in those proportions.
  double shown_w = view.width, shown_h = view.aspect > 0 ? view.width / view.aspect : view.height;
  double scale = std::min(r.width / shown_w, r.height / shown_h);
  double w = shown_w * scale, h = shown_h * scale;
  double sx = scale, sy = h / view.height;
  double x = std::round(r.x + (r.width - w) / 2), y = std::round(r.y + (r.height - h) / 2);
  if (w < r.width || h < r.height) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
  }
  bool unscaled =
      sx == 1.0 && sy == 1.0 && view.x == std::round(view.x) && view.y == std::round(view.y);
  cairo_translate(cr, x, y);
  if (!unscaled)
    cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, frame, -view.x, -view.y);
  cairo_pattern_set_filter(cairo_get_source(cr),
                           unscaled ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_rectangle(cr, 0, 0, view.width, view.height);
  cairo_fill(cr);
  return FALSE;
}

void FramePainter::on_under_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  auto* p = static_cast<FramePainter*>(self);
  if (p->area_)
    gtk_widget_size_allocate(p->area_, allocation);
}

void FramePainter::on_destroy(GtkWidget*, gpointer self) {
  static_cast<FramePainter*>(self)->area_ = nullptr;
}

}  // namespace host::gtk
