// libVLC 3 keeps a media's statistics in 32-bit integers, which turn negative after 2 GiB. Read
// as unsigned, each reading carries the wraps since the one before into 64 bits, so a counter
// only grows while one player plays (as long as it is read once per 2^32 of its units).
#pragma once

#include <cstdint>
#include <limits>

namespace vlc {

class WideCounter {
 public:
  // The count so far, given libVLC's reading now.
  int64_t advance(int reading) {
    const auto now = static_cast<uint32_t>(reading);
    total_ += static_cast<uint32_t>(now - last_);
    last_ = now;
    return total_ > uint64_t(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(total_);
  }

 private:
  uint32_t last_ = 0;
  uint64_t total_ = 0;
};

// The statistics counters of the current player, made afresh with each player.
struct PlayerCounters {
  WideCounter read_bytes, demux_bytes, corrupted, discontinuities, decoded_video, decoded_audio,
      displayed, lost_pictures, played_audio, lost_audio;
};

}  // namespace vlc
