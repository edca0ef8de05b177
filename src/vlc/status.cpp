/*
 * Reads the player's playback status, its audio and subtitle tracks and its decoding statistics,
 * and turns each into JSON. Each entry point locks the shared VlcState and returns default values
 * when there is no engine or player. It then looks up every libVLC function it needs before
 * calling any of them, so a failed lookup returns an error before the player is queried. Track
 * names, languages and codecs come from the current media's track list, joined by id and kind to
 * the player's own track lists. Statistics also pass the media's counters into the engine's
 * PlayerCounters.
 */
#include "vlc/status.h"

namespace vlc {
namespace {

// A media track as vlc_tracks reads it; lives for one call.
struct MediaTrack {
  std::string language;
  std::string description;
  int32_t id = 0;
  // libVLC track type (i_type), compared by list_tracks against libvlc_track_audio or
  // libvlc_track_text.
  int32_t kind = 0;
  std::string codec;
};

// Converts libVLC milliseconds to seconds, clamping zero and negative values to 0: 1500 gives 1.5,
// -1 gives 0.
double seconds(libvlc_time_t ms) {
  return double(ms > 0 ? ms : 0) / 1000.0;
}

// Calls `visit` with each track of `media`, then releases them.
template <class Visit>
void visit_tracks(libvlc_media_t* media,
                  decltype(::libvlc_media_tracks_get)* tracks_get,
                  decltype(::libvlc_media_tracks_release)* tracks_release,
                  Visit visit) {
  libvlc_media_track_t** array = nullptr;
  unsigned count = tracks_get(media, &array);
  // The array test covers a null result even when the count is nonzero; null entries are skipped
  // rather than visited.
  for (unsigned i = 0; array && i < count; ++i) {
    if (array[i])
      visit(*array[i]);
  }
  // Released with the count tracks_get returned, and only when an array was handed out.
  if (array)
    tracks_release(array, count);
}

// When read_c_text yields no value, the result is an empty string, so callers never hold a null.
std::string text_or_empty(const char* text) {
  return read_c_text(text).value_or(std::string());
}

// Builds one TrackInfo per entry of a player track list whose two functions are named at runtime:
// list_function returns the linked description list, current_function the selected id. The
// subtitle pair is bound through the same audio signatures. Entries left unmatched against
// media_tracks keep an empty name, lang and codec.
host::Result<std::vector<TrackInfo>> list_tracks(const VlcEngine& engine,
                                                 const std::vector<MediaTrack>& media_tracks,
                                                 int32_t kind,
                                                 const char* list_function,
                                                 const char* current_function) {
  auto list_of =
      engine_function<decltype(::libvlc_audio_get_track_description)>(engine, list_function);
  if (!list_of)
    return host::unexpected(std::move(list_of).error());
  auto current_of = engine_function<decltype(::libvlc_audio_get_track)>(engine, current_function);
  if (!current_of)
    return host::unexpected(std::move(current_of).error());
  decltype(::libvlc_track_description_list_release)* release;
  std::string error;
  // All three lookups finish before the player is queried, so a missing symbol returns with
  // nothing to release.
  if (!VLC_LOOKUP(engine, libvlc_track_description_list_release, release, error))
    return host::unexpected(std::move(error));

  // Read before the list; an entry is active only when its id equals this value.
  int current = (*current_of)(engine.player);
  libvlc_track_description_t* list = (*list_of)(engine.player);
  std::vector<TrackInfo> tracks;
  for (const libvlc_track_description_t* node = list; node; node = node->p_next) {
    // Entries with a negative id are skipped and never reported.
    if (node->i_id < 0)
      continue;
    TrackInfo info;
    info.id = node->i_id;
    // The first media track with the same id and kind wins; kind restricts the match to tracks of
    // the listed type.
    for (const MediaTrack& t : media_tracks) {
      if (t.id == node->i_id && t.kind == kind) {
        info.name = t.description;
        info.lang = t.language;
        info.codec = t.codec;
        break;
      }
    }
    info.active = node->i_id == current;
    tracks.push_back(std::move(info));
  }
  // A null list yields an empty vector and is not released.
  if (list)
    release(list);
  return tracks;
}

}  // namespace

// With no engine or no player, VlcStatus defaults are returned rather than an error; a failed lock
// or lookup returns its error.
host::Result<VlcStatus> vlc_status(VlcState& state) {
  return contained(kEngineUnavailable, [&]() -> host::Result<VlcStatus> {
    auto guard = lock_vlc_state(state);
    if (!guard)
      return host::unexpected(std::move(guard).error());
    VlcStatus status;
    const VlcEngine* engine = guard->operator*().get();
    if (!engine || !engine->player)
      return status;
    decltype(::libvlc_media_player_get_state)* get_state;
    decltype(::libvlc_media_player_get_time)* get_time;
    decltype(::libvlc_media_player_get_length)* get_length;
    decltype(::libvlc_media_player_has_vout)* has_vout;
    std::string error;
    // The || chain stops at the first failing lookup, leaving the functions after it unset and
    // uncalled.
    if (!VLC_LOOKUP(*engine, libvlc_media_player_get_state, get_state, error) ||
        !VLC_LOOKUP(*engine, libvlc_media_player_get_time, get_time, error) ||
        !VLC_LOOKUP(*engine, libvlc_media_player_get_length, get_length, error) ||
        !VLC_LOOKUP(*engine, libvlc_media_player_has_vout, has_vout, error))
      return host::unexpected(std::move(error));
    status.state = static_cast<int32_t>(get_state(engine->player));
    status.time = seconds(get_time(engine->player));
    status.length = seconds(get_length(engine->player));
    status.vout = has_vout(engine->player) != 0;
    return status;
  });
}

// Gathers the media's tracks once, then lists audio and subtitle tracks from the player against
// them.
host::Result<VlcTracks> vlc_tracks(VlcState& state) {
  return contained(kEngineUnavailable, [&]() -> host::Result<VlcTracks> {
    auto guard = lock_vlc_state(state);
    if (!guard)
      return host::unexpected(std::move(guard).error());
    VlcTracks tracks;
    const VlcEngine* engine = guard->operator*().get();
    if (!engine || !engine->player)
      return tracks;
    decltype(::libvlc_media_player_get_media)* get_media;
    decltype(::libvlc_media_release)* media_release;
    decltype(::libvlc_media_tracks_get)* tracks_get;
    decltype(::libvlc_media_tracks_release)* tracks_release;
    std::string error;
    if (!VLC_LOOKUP(*engine, libvlc_media_player_get_media, get_media, error) ||
        !VLC_LOOKUP(*engine, libvlc_media_release, media_release, error) ||
        !VLC_LOOKUP(*engine, libvlc_media_tracks_get, tracks_get, error) ||
        !VLC_LOOKUP(*engine, libvlc_media_tracks_release, tracks_release, error))
      return host::unexpected(std::move(error));

    // Strings are copied into MediaTrack, so media_tracks stays valid after the tracks and the
    // media are released below.
    std::vector<MediaTrack> media_tracks;
    // No current media leaves media_tracks empty; the player lists are still read, with empty
    // names.
    if (libvlc_media_t* media = get_media(engine->player)) {
      visit_tracks(media, tracks_get, tracks_release, [&](const libvlc_media_track_t& t) {
        media_tracks.push_back(MediaTrack{text_or_empty(t.psz_language),
                                          text_or_empty(t.psz_description), t.i_id, t.i_type,
                                          codec_text(t.i_codec)});
      });
      media_release(media);
    }

    // Audio is listed before subtitles; an error in either returns at once and discards both
    // lists.
    auto audio = list_tracks(*engine, media_tracks, libvlc_track_audio,
                             "libvlc_audio_get_track_description", "libvlc_audio_get_track");
    if (!audio)
      return host::unexpected(std::move(audio).error());
    tracks.audio = std::move(*audio);
    auto subtitles = list_tracks(*engine, media_tracks, libvlc_track_text,
                                 "libvlc_video_get_spu_description", "libvlc_video_get_spu");
    if (!subtitles)
      return host::unexpected(std::move(subtitles).error());
    tracks.subtitles = std::move(*subtitles);
    return tracks;
  });
}

host::Result<VlcStats> vlc_stats(VlcState& state) {
  return contained(kEngineUnavailable, [&]() -> host::Result<VlcStats> {
    auto guard = lock_vlc_state(state);
    if (!guard)
      return host::unexpected(std::move(guard).error());
    VlcStats stats;
    // Mutable because the media counters are fed into engine->counters, which outlive this call.
    VlcEngine* engine = guard->operator*().get();
    if (!engine || !engine->player)
      return stats;
    decltype(::libvlc_media_player_get_media)* get_media;
    decltype(::libvlc_media_release)* media_release;
    decltype(::libvlc_media_get_stats)* get_stats;
    decltype(::libvlc_media_tracks_get)* tracks_get;
    decltype(::libvlc_media_tracks_release)* tracks_release;
    decltype(::libvlc_video_get_track)* video_track;
    decltype(::libvlc_audio_get_track)* audio_track;
    decltype(::libvlc_video_get_size)* video_size;
    std::string error;
    if (!VLC_LOOKUP(*engine, libvlc_media_player_get_media, get_media, error) ||
        !VLC_LOOKUP(*engine, libvlc_media_release, media_release, error) ||
        !VLC_LOOKUP(*engine, libvlc_media_get_stats, get_stats, error) ||
        !VLC_LOOKUP(*engine, libvlc_media_tracks_get, tracks_get, error) ||
        !VLC_LOOKUP(*engine, libvlc_media_tracks_release, tracks_release, error) ||
        !VLC_LOOKUP(*engine, libvlc_video_get_track, video_track, error) ||
        !VLC_LOOKUP(*engine, libvlc_audio_get_track, audio_track, error) ||
        !VLC_LOOKUP(*engine, libvlc_video_get_size, video_size, error))
      return host::unexpected(std::move(error));

    libvlc_media_player_t* player = engine->player;
    libvlc_media_t* media = get_media(player);
    // Without media there is nothing to release, and stats keep their zeros.
    if (!media)
      return stats;
    libvlc_media_stats_t counters{};
    // When get_stats fails, every counter and rate stays 0. Each counter passes through advance on
    // the engine's matching counter, and the value advance returns is what gets reported.
    if (get_stats(media, &counters)) {
      PlayerCounters& wide = engine->counters;
      stats.read_bytes = wide.read_bytes.advance(counters.i_read_bytes);
      // Rates are scaled by 8000: an f_input_bitrate of 0.5 reports 4000.
      stats.input_kbps = double(counters.f_input_bitrate) * 8000.0;
      stats.demux_bytes = wide.demux_bytes.advance(counters.i_demux_read_bytes);
      stats.demux_kbps = double(counters.f_demux_bitrate) * 8000.0;
      stats.corrupted = wide.corrupted.advance(counters.i_demux_corrupted);
      stats.discontinuities = wide.discontinuities.advance(counters.i_demux_discontinuity);
      stats.decoded_video = wide.decoded_video.advance(counters.i_decoded_video);
      stats.decoded_audio = wide.decoded_audio.advance(counters.i_decoded_audio);
      stats.displayed = wide.displayed.advance(counters.i_displayed_pictures);
      stats.lost_pictures = wide.lost_pictures.advance(counters.i_lost_pictures);
      stats.played_audio = wide.played_audio.advance(counters.i_played_abuffers);
      stats.lost_audio = wide.lost_audio.advance(counters.i_lost_abuffers);
    }
    // Read before the visit; these ids decide which track's details are kept.
    int vcur = video_track(player);
    int acur = audio_track(player);

    visit_tracks(media, tracks_get, tracks_release, [&](const libvlc_media_track_t& t) {
      // The first video track fills the fields, and a later one replaces them only if it is the
      // current track. With tracks 1 and 2 and current 2, track 2's values stay; with current 1,
      // track 1's stay.
      if (t.i_type == libvlc_track_video && (t.i_id == vcur || stats.video_codec.empty())) {
        stats.video_codec = codec_text(t.i_codec);
        // i_bitrate divided by 1000: 256000 gives 256.
        stats.video_kbps = t.i_bitrate / 1000.0;
        if (const libvlc_video_track_t* v = t.video) {
          stats.width = v->i_width;
          stats.height = v->i_height;
          // A zero denominator leaves fps at 0 instead of dividing by zero.
          if (v->i_frame_rate_den != 0)
            stats.fps = double(v->i_frame_rate_num) / double(v->i_frame_rate_den);
        }
      } else if (t.i_type == libvlc_track_audio && (t.i_id == acur || stats.audio_codec.empty())) {
        // Audio follows the same rule with the current audio id; channels and sample rate come
        // from the chosen track.
        stats.audio_codec = codec_text(t.i_codec);
        if (const libvlc_audio_track_t* a = t.audio) {
          stats.channels = a->i_channels;
          stats.sample_rate = a->i_rate;
        }
      }
    });
    // Released only after the visit, since visit_tracks reads the media's tracks.
    media_release(media);

    unsigned w = 0, h = 0;
    // The size of video output 0 overrides the track's size only when the call returns 0 with a
    // nonzero width.
    if (video_size(player, 0, &w, &h) == 0 && w != 0) {
      stats.width = w;
      stats.height = h;
    }
    return stats;
  });
}

// Keys match the field names; state is the integer cast from libVLC's player state.
host::Json to_json(const VlcStatus& s) {
  host::Json j = host::Json::object();
  j["state"] = s.state;
  j["time"] = s.time;
  j["length"] = s.length;
  j["vout"] = s.vout;
  return j;
}

host::Json to_json(const TrackInfo& t) {
  host::Json j = host::Json::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["lang"] = t.lang;
  j["codec"] = t.codec;
  j["active"] = t.active;
  return j;
}

// Empty lists give empty JSON arrays rather than missing keys; element order follows the vectors.
host::Json to_json(const VlcTracks& tracks) {
  host::Json audio = host::Json::array(), subtitles = host::Json::array();
  for (const TrackInfo& t : tracks.audio)
    audio.push_back(to_json(t));
  for (const TrackInfo& t : tracks.subtitles)
    subtitles.push_back(to_json(t));
  host::Json j = host::Json::object();
  j["audio"] = std::move(audio);
  j["subtitles"] = std::move(subtitles);
  return j;
}

// Every field is written, zeros and empty codec strings included.
host::Json to_json(const VlcStats& s) {
  host::Json j = host::Json::object();
  j["read_bytes"] = s.read_bytes;
  j["input_kbps"] = s.input_kbps;
  j["demux_bytes"] = s.demux_bytes;
  j["demux_kbps"] = s.demux_kbps;
  j["corrupted"] = s.corrupted;
  j["discontinuities"] = s.discontinuities;
  j["decoded_video"] = s.decoded_video;
  j["decoded_audio"] = s.decoded_audio;
  j["displayed"] = s.displayed;
  j["lost_pictures"] = s.lost_pictures;
  j["played_audio"] = s.played_audio;
  j["lost_audio"] = s.lost_audio;
  j["width"] = s.width;
  j["height"] = s.height;
  j["fps"] = s.fps;
  j["video_codec"] = s.video_codec;
  j["video_kbps"] = s.video_kbps;
  j["audio_codec"] = s.audio_codec;
  j["channels"] = s.channels;
  j["sample_rate"] = s.sample_rate;
  return j;
}

}  // namespace vlc
