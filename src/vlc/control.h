// Playback control: pause, seek, volume, rate, audio and subtitle tracks, fit.
#pragma once

#include <cstdint>
#include <string>

#include "host/base/result.h"
#include "vlc/engine.h"

namespace vlc {

host::Result<void> vlc_pause(VlcState& state, bool pause);
host::Result<void> vlc_seek(VlcState& state, double time);
host::Result<void> vlc_volume(VlcState& state, double volume, bool muted);
host::Result<void> vlc_rate(VlcState& state, float rate);
host::Result<void> vlc_audio(VlcState& state, int32_t id);
host::Result<void> vlc_subtitle(VlcState& state, int32_t id);
host::Result<void> vlc_fit(VlcState& state, const std::string& fit, const std::string& ratio);

// The conversions of the page's values into libVLC's.
int64_t seek_milliseconds(double seconds);
int32_t volume_percent(double volume);
float clamp_rate(float rate);

}  // namespace vlc
