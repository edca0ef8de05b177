// The picture layer of a window on GTK: a drawing area in the layer under the web view.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "host/app/frame_layer.h"
#include "host/app/frame_mailbox.h"

namespace host::gtk {

class FramePainter final : public FrameLayer {
 public:
  // Main thread only. `under` is the container under the web view; the drawing area fills it.
  explicit FramePainter(GtkWidget* under);
  ~FramePainter() override;

  void place(LogicalRect rect) override;
  void hide() override;
  std::optional<FrameFormat> configure(uint32_t width, uint32_t height) override;
  uint8_t* begin_frame() override;
  void end_frame(const FrameView& view) override;
  void clear() override;

 private:
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void on_under_allocate(GtkWidget* under, GdkRectangle* allocation, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_wake(gpointer self);
  // Main thread: redraws the rectangle where the picture is.
  void redraw_picture();
  // Main thread: cairo surfaces over the buffers of `box`, made once per mailbox.
  void adopt_surfaces(const std::shared_ptr<FrameMailbox>& box);
  // Main thread: records the rectangle's size for the next configure().
  void update_target_size();

  // Main thread only.
  GtkWidget* under_;           // a reference is held
  GtkWidget* area_ = nullptr;  // null once destroyed
  LogicalRect rect_{};
  bool visible_ = false;
  std::shared_ptr<FrameMailbox> painted_box_;  // the mailbox that surfaces_ wrap
  cairo_surface_t* surfaces_[FrameMailbox::kSlots] = {};

  // The mailbox of the current producer; swapped under the lock, read by the painter.
  std::mutex mailbox_mutex_;
  std::shared_ptr<FrameMailbox> mailbox_;

  // The rectangle's size in device pixels (width << 32 | height), 0 while hidden; written on the
  // main thread, read by configure().
  std::atomic<uint64_t> target_size_{0};

  // Producer thread only: its own reference, so that a clear() never frees a buffer it writes.
  std::shared_ptr<FrameMailbox> producing_;

  // Wakes the main loop to redraw; attached once, ready again only after it has run, so any
  // number of frames between two redraws make one.
  GSource* wake_ = nullptr;
  std::atomic<bool> wake_pending_{false};
};

}  // namespace host::gtk
