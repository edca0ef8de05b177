// Players taken out of the player state are stopped and released here, each on a thread of its
// own: libVLC's stop waits for the stream's input thread, which a server can hold for a minute.
// At most kMaxInFlight run at once; each ends when libVLC's stop returns.
#pragma once

#include <vlc/vlc.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace vlc {

inline constexpr std::string_view kPlayerBusy = "Lecteur occupé, réessayez dans un instant";

// One player to stop and release with these functions; `keep` (what its callbacks reach) is
// dropped after the release.
struct PlayerRelease {
  decltype(::libvlc_media_player_stop)* stop = nullptr;
  decltype(::libvlc_media_player_release)* release = nullptr;
  libvlc_media_player_t* player = nullptr;
  std::shared_ptr<void> keep;
};

class PlayerStops {
 public:
  static constexpr size_t kMaxInFlight = 4;

  PlayerStops() = default;
  PlayerStops(const PlayerStops&) = delete;
  PlayerStops& operator=(const PlayerStops&) = delete;
  // Waits for the stops under way, which use the engine's libraries (the program never destroys
  // its player state: it leaves with them running).
  ~PlayerStops() { wait_idle(); }

  // Starts stopping `job.player` on a copy of `job`; false, with nothing started, when
  // kMaxInFlight are under way or no thread can be made.
  bool start(const PlayerRelease& job);
  // Returns once no stop is under way.
  void wait_idle();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    size_t in_flight = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vlc
