/*
 * Allocates three zeroed, 32-byte-aligned buffers and swaps slot indices between the producer and
 * the reader through one atomic byte. publish() exchanges back_ into middle_ with kFresh set and
 * takes the slot that was there as its new back. take_newest() swaps front_ into middle_ only
 * while kFresh is set.
 */
#include "host/app/frame_mailbox.h"

#include <cstdlib>
#include <cstring>

namespace host {

void FrameMailbox::AlignedFree::operator()(uint8_t* p) const {
  std::free(p);
}

std::optional<FrameFormat> FrameMailbox::format_for(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0)
    return std::nullopt;
  uint64_t pitch = (uint64_t{width} * 4 + 31) / 32 * 32;
  uint64_t lines = (uint64_t{height} + 31) / 32 * 32;
  // Dividing instead of multiplying keeps the check from overflowing; lines is at least 32 here.
  if (pitch > kMaxBufferBytes / lines)
    return std::nullopt;
  return FrameFormat{width, height, static_cast<uint32_t>(pitch), static_cast<uint32_t>(lines)};
}

std::unique_ptr<FrameMailbox> FrameMailbox::create(const FrameFormat& format) {
  size_t bytes = size_t{format.pitch} * format.lines;
  if (bytes == 0 || bytes > kMaxBufferBytes)
    return nullptr;
  std::unique_ptr<FrameMailbox> box(new FrameMailbox(format));
  for (auto& buffer : box->buffers_) {
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(32, bytes));
    if (!p)
      return nullptr;
    std::memset(p, 0, bytes);
    buffer.reset(p);
  }
  return box;
}

void FrameMailbox::publish(const FrameView& view) {
  views_[back_] = view;
  uint8_t previous =
      middle_.exchange(static_cast<uint8_t>(back_ | kFresh), std::memory_order_acq_rel);
  // The mask strips kFresh, leaving a slot index from 0 to 2.
  back_ = previous & 0x3;
}

std::optional<uint32_t> FrameMailbox::take_newest() {
  if (middle_.load(std::memory_order_acquire) & kFresh) {
    uint8_t previous = middle_.exchange(front_, std::memory_order_acq_rel);
    front_ = previous & 0x3;
    has_front_ = true;
  }
  if (!has_front_)
    return std::nullopt;
  return front_;
}

}  // namespace host
