// Status, tracks and statistics of the current player: read-only, asked afresh on every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/base/json.h"
#include "host/base/result.h"
#include "vlc/engine.h"

namespace vlc {

// Returned with these defaults when no engine or player exists; time and length are in seconds and
// never negative.
struct VlcStatus {
  int32_t state = 5;
  double time = 0;
  double length = 0;
  bool vout = false;
};

// name, lang and codec stay empty when no media track matches; active marks the player's selected
// track.
struct TrackInfo {
  int32_t id = 0;
  std::string name;
  std::string lang;
  std::string codec;
  bool active = false;
};

struct VlcTracks {
  std::vector<TrackInfo> audio;
  std::vector<TrackInfo> subtitles;
};

// Counters come through the engine's persistent counters; width and height prefer the video
// output's size over the track's.
struct VlcStats {
  int64_t read_bytes = 0;
  double input_kbps = 0;
  int64_t demux_bytes = 0;
  double demux_kbps = 0;
  int64_t corrupted = 0;
  int64_t discontinuities = 0;
  int64_t decoded_video = 0;
  int64_t decoded_audio = 0;
  int64_t displayed = 0;
  int64_t lost_pictures = 0;
  int64_t played_audio = 0;
  int64_t lost_audio = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double fps = 0;
  std::string video_codec;
  double video_kbps = 0;
  std::string audio_codec;
  uint32_t channels = 0;
  uint32_t sample_rate = 0;
};

// Each locks the VlcState; a missing engine or player yields default values, not an error.
host::Result<VlcStatus> vlc_status(VlcState& state);
host::Result<VlcTracks> vlc_tracks(VlcState& state);
host::Result<VlcStats> vlc_stats(VlcState& state);

host::Json to_json(const VlcStatus& status);
host::Json to_json(const TrackInfo& track);
host::Json to_json(const VlcTracks& tracks);
host::Json to_json(const VlcStats& stats);

}  // namespace vlc
