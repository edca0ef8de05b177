/*
 * Turns the page's playback commands into libVLC calls on the engine held by VlcState. Each
 * command goes through with_engine, which takes the state lock and contains exceptions. It then
 * looks up, by name, each libVLC function it needs before it touches the player. When no engine
 * has been loaded yet, or the engine has no player, a command succeeds without doing anything. The
 * page's values are first converted into libVLC's units and ranges by seek_milliseconds,
 * volume_percent and clamp_rate.
 */
#include "vlc/control.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vlc {
namespace {

// Runs `body` on the engine under the lock; no engine answers null without running it.
template <class Body>
host::Result<void> with_engine(VlcState& state, Body body) {
  // An exception thrown while the guard is held poisons the state lock. This command then answers
  // kEngineUnavailable, and so does every later one, through lock_vlc_state.
  return contained(kEngineUnavailable, [&]() -> host::Result<void> {
    auto guard = lock_vlc_state(state);
    if (!guard)
      return host::unexpected(std::move(guard).error());
    // `**guard` is the engine pointer, which is empty until the first successful load; without an
    // engine the command quietly succeeds.
    if (!**guard)
      return {};
    return body(***guard);
  });
}

// The commands of one setter: looked up first, called only when there is a player.
template <class F, class... Args>
host::Result<void> set_one(VlcState& state, const char* name, Args... args) {
  return with_engine(state, [&](VlcEngine& engine) -> host::Result<void> {
    // The lookup comes before the player check, so a library without the function fails the
    // command even when nothing is playing.
    auto f = engine_function<F>(engine, name);
    if (!f)
      return host::unexpected(std::move(f).error());
    if (engine.player)
      (*f)(engine.player, args...);
    return {};
  });
}

}  // namespace

int64_t seek_milliseconds(double seconds) {
  // NaN cannot be cast to an integer, so it seeks to the start.
  if (std::isnan(seconds))
    return 0;
  // Negative times become 0. For example, 1.5 s gives 1500 ms, and the cast below truncates 0.0009
  // s (0.9 ms) to 0.
  double ms = std::max(seconds, 0.0) * 1000.0;
  // This is 2^63. A product at or above it, +infinity included, does not fit int64_t, so it
  // saturates to the maximum.
  if (ms >= 9223372036854775808.0)
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ms);
}

int32_t volume_percent(double volume) {
  if (std::isnan(volume))
    return 0;
  // The page's 0 to 1 becomes libVLC's rounded percent: 0.456 gives 46, 1.7 gives 100 and -0.2
  // gives 0.
  return static_cast<int32_t>(std::round(std::clamp(volume, 0.0, 1.0) * 100.0));
}

float clamp_rate(float rate) {
  // A rate that is not a number plays at normal speed.
  if (std::isnan(rate))
    return 1.0f;
  // Clamps to [0.25, 4]: 8 plays at 4 and 0.1 at 0.25. NaN is handled above because std::max and
  // std::min both return a NaN first argument unchanged.
  return std::min(std::max(rate, 0.25f), 4.0f);
}

host::Result<void> vlc_pause(VlcState& state, bool pause) {
  return set_one<decltype(::libvlc_media_player_set_pause)>(state, "libvlc_media_player_set_pause",
                                                            pause ? 1 : 0);
}

host::Result<void> vlc_seek(VlcState& state, double time) {
  return set_one<decltype(::libvlc_media_player_set_time)>(state, "libvlc_media_player_set_time",
                                                           seek_milliseconds(time));
}

host::Result<void> vlc_volume(VlcState& state, double volume, bool muted) {
  return with_engine(state, [&](VlcEngine& engine) -> host::Result<void> {
    // Both functions are looked up before either is called, so a missing mute function never
    // leaves the volume changed on its own.
    decltype(::libvlc_audio_set_volume)* set_volume;
    decltype(::libvlc_audio_set_mute)* set_mute;
    std::string error;
    if (!VLC_LOOKUP(engine, libvlc_audio_set_volume, set_volume, error) ||
        !VLC_LOOKUP(engine, libvlc_audio_set_mute, set_mute, error))
      return host::unexpected(std::move(error));
    // The volume is set even when muted, so unmuting later brings it back at this level.
    if (engine.player) {
      set_volume(engine.player, volume_percent(volume));
      set_mute(engine.player, muted ? 1 : 0);
    }
    return {};
  });
}

host::Result<void> vlc_rate(VlcState& state, float rate) {
  return set_one<decltype(::libvlc_media_player_set_rate)>(state, "libvlc_media_player_set_rate",
                                                           clamp_rate(rate));
}

host::Result<void> vlc_audio(VlcState& state, int32_t id) {
  return set_one<decltype(::libvlc_audio_set_track)>(state, "libvlc_audio_set_track", id);
}

host::Result<void> vlc_subtitle(VlcState& state, int32_t id) {
  return set_one<decltype(::libvlc_video_set_spu)>(state, "libvlc_video_set_spu", id);
}

// "cover" crops to the ratio with the aspect ratio cleared, and "fill" forces the aspect ratio
// with the crop cleared. Any other fit passes null to both.
host::Result<void> vlc_fit(VlcState& state, const std::string& fit, const std::string& ratio) {
  return with_engine(state, [&](VlcEngine& engine) -> host::Result<void> {
    decltype(::libvlc_video_set_aspect_ratio)* set_aspect;
    decltype(::libvlc_video_set_crop_geometry)* set_crop;
    std::string error;
    if (!VLC_LOOKUP(engine, libvlc_video_set_aspect_ratio, set_aspect, error) ||
        !VLC_LOOKUP(engine, libvlc_video_set_crop_geometry, set_crop, error))
      return host::unexpected(std::move(error));
    // The ratio reaches libVLC as a C string, which would end at an embedded NUL. Such a ratio is
    // rejected even when there is no player.
    if (ratio.find('\0') != std::string::npos)
      return host::unexpected(std::string("Format invalide"));
    if (!engine.player)
      return {};
    if (fit == "cover") {
      set_aspect(engine.player, nullptr);
      set_crop(engine.player, ratio.c_str());
    } else if (fit == "fill") {
      set_crop(engine.player, nullptr);
      set_aspect(engine.player, ratio.c_str());
    } else {
      set_aspect(engine.player, nullptr);
      set_crop(engine.player, nullptr);
    }
    return {};
  });
}

}  // namespace vlc
