/*
 * Tests that formats are padded and limited, that the reader gets only the newest published frame
 * and never the producer's back buffer, and that frames pass whole between two threads.
 */
#include "host/app/frame_mailbox.h"

#include <thread>

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(FrameMailbox, FormatsPadRowsAndLinesAndRefuseTheAbsurd) {
  EXPECT_EQ(FrameMailbox::format_for(1280, 720), (FrameFormat{1280, 720, 5120, 736}));
  EXPECT_EQ(FrameMailbox::format_for(1, 1), (FrameFormat{1, 1, 32, 32}));
  EXPECT_FALSE(FrameMailbox::format_for(0, 720));
  // 100000 × 100000 needs rows of 400000 bytes over 100000 lines, far beyond kMaxBufferBytes; at
  // UINT32_MAX the 64-bit arithmetic keeps pitch and lines from wrapping.
  EXPECT_FALSE(FrameMailbox::format_for(100000, 100000));
  EXPECT_FALSE(FrameMailbox::format_for(UINT32_MAX, UINT32_MAX));
}

TEST(FrameMailbox, TheReaderGetsTheNewestAndNeverTheBufferBeingWritten) {
  auto box = FrameMailbox::create(*FrameMailbox::format_for(8, 8));
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->take_newest());
  for (uint8_t frame = 1; frame <= 3; ++frame) {
    box->back()[0] = frame;
    box->publish();
  }
  auto slot = box->take_newest();
  ASSERT_TRUE(slot);
  EXPECT_EQ(box->slot(*slot)[0], 3);  // frames 1 and 2 were replaced unread
  EXPECT_NE(box->slot(*slot), box->back());
  EXPECT_EQ(box->take_newest(), slot);  // nothing newer: the same frame again
}

TEST(FrameMailbox, ProducerAndReaderOnTwoThreads) {
  auto box = FrameMailbox::create(*FrameMailbox::format_for(64, 1));
  constexpr uint32_t kFrames = 20000;
  std::thread producer([&] {
    for (uint32_t n = 1; n <= kFrames; ++n) {
      auto* words = reinterpret_cast<uint32_t*>(box->back());
      for (int i = 0; i < 64; ++i)
        words[i] = n;
      box->publish();
    }
  });
  uint32_t last = 0;
  while (last < kFrames) {
    auto slot = box->take_newest();
    if (!slot)
      continue;
    auto* words = reinterpret_cast<const uint32_t*>(box->slot(*slot));
    // Every word of a frame holds its frame number, so two different values would mean the reader
    // saw a buffer while it was being written. Only newer frames are ever taken, so the numbers
    // never go down.
    for (int i = 1; i < 64; ++i)
      ASSERT_EQ(words[i], words[0]) << "a frame read while written";
    ASSERT_GE(words[0], last);
    last = words[0];
  }
  producer.join();
}

}  // namespace
}  // namespace host
