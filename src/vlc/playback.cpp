/*
 * Opens, closes and places playback for the host app. vlc_open readies the surface, locks the
 * shared state, loads the engine when none is held and takes out any earlier player. It then
 * checks the address and looks up every libVLC function it needs before creating anything, builds
 * the media with its options, binds the new player to the surface and starts it. A player is taken
 * out by handing its stop and release to state.stops, so neither call blocks here. vlc_close takes
 * the player out under the lock and then resets the surface, and vlc_rect only moves the surface.
 */
#include "vlc/playback.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "vlc/stream_address.h"

namespace vlc {
namespace {

// ":start-time=" with the seconds to the nearest tenth, plain decimal, one digit after the
// point.
std::string start_time_option(double start) {
  // Wide enough for %.1f of any finite double, whose integer part has at most 309 digits; 12.34
  // gives ":start-time=12.3".
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.1f", start);
  return std::string(":start-time=") + digits;
}

// Only A–Z and a–z pass, so "fr" is accepted and "fr-CA" is not. An empty text passes here, but
// media_options refuses it first.
bool is_ascii_letters(std::string_view text) {
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
      return false;
  }
  return true;
}

// Takes the player out of the engine: it is stopped and released on a thread of its own (libVLC's
// stop waits for the stream), and parted from the surface at once. The player stays when a
// function is missing or too many stops are under way.
host::Result<void> take_out_player(VlcState& state, VlcEngine& engine) {
  // Having no player to take out is not an error.
  if (!engine.player)
    return {};
  PlayerRelease job;
  std::string error;
  if (!VLC_LOOKUP(engine, libvlc_media_player_stop, job.stop, error) ||
      !VLC_LOOKUP(engine, libvlc_media_player_release, job.release, error))
    return host::unexpected(std::move(error));
  job.player = engine.player;
  // The job keeps the binding alive, since libVLC's callbacks still reach it through a raw pointer
  // until the player is released.
  job.keep = engine.binding;
  // Started before anything is parted, so a refused job leaves the engine, player and binding as
  // they were.
  if (!state.stops.start(job))
    return host::unexpected(std::string(kPlayerBusy));
  if (engine.binding)
    engine.binding->detach();
  engine.player = nullptr;
  engine.binding.reset();
  engine.counters = {};
  return {};
}

}  // namespace

std::vector<std::string> media_options(double start, std::string_view audio_lang) {
  std::vector<std::string> options;
  if (start > 0)
    options.push_back(start_time_option(start));
  if (!audio_lang.empty() && is_ascii_letters(audio_lang))
    options.push_back(":audio-language=" + std::string(audio_lang));
  return options;
}

host::Result<void> vlc_open(host::App& app, VlcState& state, const OpenRequest& request) {
  return contained(kEngineUnavailable, [&]() -> host::Result<void> {
    auto surface = ensure_video_surface(app, request.rect);
    if (!surface)
      return host::unexpected(std::move(surface).error());

    auto guard = lock_vlc_state(state);
    if (!guard)
      return host::unexpected(std::move(guard).error());
    std::unique_ptr<VlcEngine>& slot = **guard;
    // The engine is loaded on the first open and kept in the state's slot for later ones.
    if (!slot) {
      auto loaded = load_engine(app, state.source);
      if (!loaded)
        return host::unexpected(std::move(loaded).error());
      slot = std::move(*loaded);
    }
    VlcEngine& engine = *slot;
    // The previous player goes first, so even an address refused below ends the current playback.
    if (auto taken = take_out_player(state, engine); !taken)
      return taken;

    // libVLC opens far more than network streams (files, devices, captures), and an address
    // without a scheme sets it probing every access module, some of which crash when stopped.
    if (auto address = check_stream_address(request.url); !address)
      return address;

    decltype(::libvlc_media_new_location)* new_location;
    decltype(::libvlc_media_add_option)* add_option;
    decltype(::libvlc_media_player_new_from_media)* new_player;
    decltype(::libvlc_media_release)* media_release;
    decltype(::libvlc_video_set_mouse_input)* set_mouse_input;
    decltype(::libvlc_video_set_key_input)* set_key_input;
    decltype(::libvlc_media_player_play)* play;
    std::span<const char* const> binding = (*surface)->binding_functions();
    std::array<void*, 4> binders{};
    std::string error;
    bool found = VLC_LOOKUP(engine, libvlc_media_new_location, new_location, error) &&
                 VLC_LOOKUP(engine, libvlc_media_add_option, add_option, error) &&
                 VLC_LOOKUP(engine, libvlc_media_player_new_from_media, new_player, error) &&
                 VLC_LOOKUP(engine, libvlc_media_release, media_release, error);
    // The surface's binder names are looked up in the surface's own order, which bind relies on
    // when it reads the span.
    for (size_t i = 0; found && i < binding.size() && i < binders.size(); ++i) {
      auto f = engine_function(engine, binding[i]);
      if (!f) {
        error = std::move(f).error();
        found = false;
      } else {
        binders[i] = *f;
      }
    }
    found = found && VLC_LOOKUP(engine, libvlc_video_set_mouse_input, set_mouse_input, error) &&
            VLC_LOOKUP(engine, libvlc_video_set_key_input, set_key_input, error) &&
            VLC_LOOKUP(engine, libvlc_media_player_play, play, error);
    if (!found)
      return host::unexpected(std::move(error));

    libvlc_media_t* media = new_location(engine.instance, request.url.c_str());
    if (!media)
      return host::unexpected(std::string("VLC ne peut pas ouvrir cette vidéo"));
    for (const std::string& option : media_options(request.start, request.audio_lang))
      add_option(media, option.c_str());
    libvlc_media_player_t* player = new_player(media);
    // The player holds its own reference to the media, so releasing the media here does not end
    // it.
    media_release(media);
    if (!player)
      return host::unexpected(std::string("VLC ne peut pas créer le lecteur"));

    (*surface)->use_engine(engine);
    engine.binding =
        (*surface)->bind(player, std::span<void* const>(binders.data(), binding.size()));
    // libVLC's video output is told to take no mouse or key events.
    set_mouse_input(player, 0);
    set_key_input(player, 0);
    // Stored before play so that stop_player can find the player if starting fails.
    engine.player = player;
    engine.counters = {};

    // A player that did not start has no input thread to wait for.
    if (play(player) != 0) {
      if (auto stopped = stop_player(engine); !stopped)
        return stopped;
      return host::unexpected(std::string("VLC ne peut pas démarrer la lecture"));
    }
    return {};
  });
}

host::Result<void> vlc_close(host::App& app, VlcState& state) {
  return contained(kEngineUnavailable, [&]() -> host::Result<void> {
    {
      // The state is locked only while the player is taken out; the surface call below runs after
      // the lock is released.
      auto guard = lock_vlc_state(state);
      if (!guard)
        return host::unexpected(std::move(guard).error());
      if (std::unique_ptr<VlcEngine>& engine = **guard) {
        if (auto taken = take_out_player(state, *engine); !taken)
          return taken;
      }
    }
    // With the player gone, the surface gets an empty rect.
    auto surface = ensure_video_surface(app, SurfaceRect{});
    if (!surface)
      return host::unexpected(std::move(surface).error());
    return {};
  });
}

host::Result<void> vlc_rect(host::App& app, const SurfaceRect& rect) {
  // Only the surface moves; the state and the player are left untouched.
  auto surface = ensure_video_surface(app, rect);
  if (!surface)
    return host::unexpected(std::move(surface).error());
  return {};
}

}  // namespace vlc
