#include "host/gtk/frame_painter.h"

#include <algorithm>

namespace host::gtk {
namespace {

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
  gtk_widget_set_has_window(area_, FALSE);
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
  redraw_picture();
}

void FramePainter::hide() {
  if (!visible_)
    return;
  redraw_picture();
  visible_ = false;
}

std::optional<FrameFormat> FramePainter::configure(uint32_t width, uint32_t height) {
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

void FramePainter::end_frame() {
  if (!producing_)
    return;
  producing_->publish();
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
  gtk_widget_queue_draw_area(area_, rect_.x, rect_.y, rect_.width, rect_.height);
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
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);

  std::shared_ptr<FrameMailbox> box;
  {
    std::lock_guard lock(p->mailbox_mutex_);
    box = p->mailbox_;
  }
  p->adopt_surfaces(box);
  if (!box)
    return FALSE;
  std::optional<uint32_t> slot = box->take_newest();
  if (!slot || !p->surfaces_[*slot] ||
      cairo_surface_status(p->surfaces_[*slot]) != CAIRO_STATUS_SUCCESS)
    return FALSE;

  // Scaled to fit, proportions kept, centred on black.
  const FrameFormat& f = box->format();
  double scale = std::min(double(r.width) / f.width, double(r.height) / f.height);
  double w = f.width * scale, h = f.height * scale;
  cairo_translate(cr, r.x + (r.width - w) / 2, r.y + (r.height - h) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, p->surfaces_[*slot], 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_rectangle(cr, 0, 0, f.width, f.height);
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
