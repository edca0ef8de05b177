/*
 * Runs each player's stop and release on a detached thread of its own. A mutex-guarded count of
 * threads under way lives in a Shared object that each thread co-owns, so the count outlives this
 * object. wait_idle blocks on the condition variable until that count is back to zero.
 */
#include "vlc/player_stops.h"

#include <system_error>
#include <thread>

namespace vlc {

bool PlayerStops::start(const PlayerRelease& job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->in_flight >= kMaxInFlight)
      return false;
    ++shared_->in_flight;
  }
  try {
    std::thread([shared = shared_, job = PlayerRelease(job)]() mutable {
      job.stop(job.player);
      job.release(job.player);
      job.keep.reset();
      std::lock_guard lock(shared->mutex);
      --shared->in_flight;
      shared->idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // The count was raised before the thread was made, so a failed creation must lower it again or
    // wait_idle would never return.
    std::lock_guard lock(shared_->mutex);
    --shared_->in_flight;
    return false;
  }
  return true;
}

void PlayerStops::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return shared_->in_flight == 0; });
}

}  // namespace vlc
