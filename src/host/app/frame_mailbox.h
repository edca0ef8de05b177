// Three frame buffers handed between one producer and one reader without locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "host/app/frame_layer.h"

namespace host {

// The producer writes its back buffer and publishes it as the newest; the reader takes the newest
// as its front buffer and keeps reading it until it takes a newer one. The producer never waits
// for the reader and never writes the buffer being read; a frame published before the reader
// took the last one is simply replaced. Nothing is copied or allocated per frame.
class FrameMailbox {
 public:
  static constexpr uint32_t kSlots = 3;
  // Frames larger than this are refused (a buffer is at most 128 MiB).
  static constexpr uint64_t kMaxBufferBytes = uint64_t{128} << 20;

  // The format of frames of width × height: rows padded to 32 bytes, lines to a multiple of 32.
  static std::optional<FrameFormat> format_for(uint32_t width, uint32_t height);
  // Three buffers of the format; nothing when they cannot be allocated.
  static std::unique_ptr<FrameMailbox> create(const FrameFormat& format);

  const FrameFormat& format() const { return format_; }
  uint8_t* slot(uint32_t index) const { return buffers_[index].get(); }

  // Producer side.
  uint8_t* back() const { return slot(back_); }
  // The back buffer becomes the newest frame, with the view it is shown in.
  void publish(const FrameView& view = {});

  // Reader side: the slot of the newest frame published (taking it when a newer one waits), or
  // nothing before the first publish.
  std::optional<uint32_t> take_newest();
  // The view published with the frame in `index`.
  const FrameView& view(uint32_t index) const { return views_[index]; }

 private:
  struct AlignedFree {
    void operator()(uint8_t* p) const;
  };
  explicit FrameMailbox(const FrameFormat& format) : format_(format) {}

  static constexpr uint8_t kFresh = 0x4;

  const FrameFormat format_;
  std::unique_ptr<uint8_t, AlignedFree> buffers_[kSlots];
  FrameView views_[kSlots];  // each written with its buffer, by the side that holds it
  // The slot between the two sides, with kFresh set while it holds a frame not yet taken.
  std::atomic<uint8_t> middle_{0};
  uint8_t back_ = 1;        // producer only
  uint8_t front_ = 2;       // reader only
  bool has_front_ = false;  // reader only
};

}  // namespace host
