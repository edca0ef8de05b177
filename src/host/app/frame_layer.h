// A picture layer under a window's web view, fed by a producer thread with video frames.
#pragma once

#include <cstdint>
#include <optional>

namespace host {

// A rectangle in a window's logical units, relative to its content area.
struct LogicalRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const LogicalRect&, const LogicalRect&) = default;
};

// Frames of 32-bit pixels, bytes B, G, R, unused in memory order, rows `pitch` bytes apart;
// each buffer holds `lines` rows (at least `height`).
struct FrameFormat {
  uint32_t width = 0, height = 0;
  uint32_t pitch = 0, lines = 0;
  friend bool operator==(const FrameFormat&, const FrameFormat&) = default;
};

// What of a frame is shown: a part of it, in its pixels, and the proportions (width / height)
// that part has on the screen; 0 keeps the part's own.
struct FrameView {
  double x = 0, y = 0, width = 0, height = 0;
  double aspect = 0;
};

// The layer paints the newest finished frame's view scaled into its rectangle, keeping the view's
// proportions on black; black alone until the first frame. The placement calls may come from any
// thread and take effect on the main thread in order. The producer calls (configure, begin_frame,
// end_frame) come from one thread at a time; the layer never blocks them on painting.
class FrameLayer {
 public:
  virtual ~FrameLayer() = default;

  virtual void place(LogicalRect rect) = 0;
  virtual void hide() = 0;

  // Drops the frames so far and makes the buffers for a picture of width × height. The layer may
  // choose another size, with the same proportions, for the picture to be painted unscaled at its
  // rectangle: the format says which, and the producer renders at that size. Nothing when the
  // size is empty or too large for memory.
  virtual std::optional<FrameFormat> configure(uint32_t width, uint32_t height) = 0;
  // A buffer of the configured format that nothing reads until end_frame; null before configure.
  virtual uint8_t* begin_frame() = 0;
  // The buffer of begin_frame becomes the newest frame, shown as `view` says, and a redraw is
  // asked for; redraws asked for before the layer has painted make one.
  virtual void end_frame(const FrameView& view) = 0;
  // Back to black with no frame, until the next configure.
  virtual void clear() = 0;
};

}  // namespace host
