// The video engine: the two libVLC libraries loaded at run time, one instance and at most one
// media player, behind the player state's lock. Every libVLC function is looked up by name by
// the command that needs it, each time.
#pragma once

#include <vlc/vlc.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/app/library_loader.h"
#include "host/base/poison_mutex.h"
#include "host/base/result.h"
#include "vlc/player_stops.h"
#include "vlc/wide_counter.h"

namespace host {
class App;
}

namespace vlc {

class SurfaceBinding;

inline constexpr std::string_view kEngineUnavailable = "Moteur VLC indisponible";
inline constexpr std::string_view kFunctionMissing = "Fonction libVLC introuvable";

// The engine folder under the resource folder, and the two libraries in it.
inline constexpr std::string_view kEngineFolders[] = {"_up_", "engine", "vlc"};
#ifdef _WIN32
inline constexpr std::string_view kVlcLibrary = "libvlc.dll";
inline constexpr std::string_view kCoreLibrary = "libvlccore.dll";
#else
inline constexpr std::string_view kVlcLibrary = "libvlc.so.5";
inline constexpr std::string_view kCoreLibrary = "libvlccore.so.9";
#endif

// Where the engine comes from: the library loader and the host's resource folder.
struct EngineSource {
  host::LibraryLoader* loader = nullptr;
  std::function<host::Result<std::filesystem::path>(host::App&)> resource_dir;
};

// The loaded engine. It owns both libraries, one reference to the instance and one to the
// player; the destructor stops the player and releases the instance before unloading.
struct VlcEngine {
  VlcEngine(host::LibraryLoader& loader,
            host::LibraryHandle core,
            host::LibraryHandle vlc,
            libvlc_instance_t* instance)
      : loader(loader), core(core), vlc(vlc), instance(instance) {}
  VlcEngine(const VlcEngine&) = delete;
  VlcEngine& operator=(const VlcEngine&) = delete;
  ~VlcEngine();

  host::LibraryLoader& loader;
  host::LibraryHandle core;
  host::LibraryHandle vlc;      // every function is looked up here
  libvlc_instance_t* instance;  // never null
  libvlc_media_player_t* player = nullptr;
  // With the player: what its video callbacks reach, and its statistics counters.
  std::shared_ptr<SurfaceBinding> binding;
  PlayerCounters counters;
};

// The managed player state: empty until the first load that succeeds, then filled for good.
class VlcState {
 public:
  explicit VlcState(EngineSource source) : source(std::move(source)) {}

  const EngineSource source;
  host::PoisonMutex<std::unique_ptr<VlcEngine>> engine;
  // Players taken out of the engine, still stopping (gone before the engine goes).
  PlayerStops stops;
};

using VlcGuard = host::PoisonMutex<std::unique_ptr<VlcEngine>>::Guard;

// The guard over the optional engine, or "Moteur VLC indisponible" once poisoned.
host::Result<VlcGuard> lock_vlc_state(VlcState& state);

// Loads the libraries from the engine folder and creates the instance.
host::Result<std::unique_ptr<VlcEngine>> load_engine(host::App& app, const EngineSource& source);
// The same from the resource folder on: the engine folder, the libraries and the instance.
host::Result<std::unique_ptr<VlcEngine>> load_engine_from(const std::filesystem::path& resources,
                                                          host::LibraryLoader& loader);

// The engine folder's text form after the extended-length rule: a "\\?\" prefix is dropped
// unless "UNC" follows it.
std::string strip_extended_length_prefix(std::string_view folder);

// The function exported as `name` by the libVLC library, or "Fonction libVLC introuvable".
host::Result<void*> engine_function(const VlcEngine& engine, const char* name);

template <class F>
host::Result<F*> engine_function(const VlcEngine& engine, const char* name) {
  auto address = engine_function(engine, name);
  if (!address)
    return host::unexpected(std::move(address).error());
  return reinterpret_cast<F*>(*address);
}

// Looks up the libVLC function `name` with the type of its declaration, into `out`; false (with
// `error` set) when it is missing. Chained with &&, lookups stop at the first missing one.
#define VLC_LOOKUP(engine, name, out, error) \
  ::vlc::lookup_into<decltype(::name)>((engine), #name, (out), (error))

template <class F>
bool lookup_into(const VlcEngine& engine, const char* name, F*& out, std::string& error) {
  auto f = engine_function<F>(engine, name);
  if (!f) {
    error = std::move(f).error();
    return false;
  }
  out = *f;
  return true;
}

// Runs a command's body. An exception leaving it (which poisons a lock it held) answers `text`
// and goes no further.
template <class Body>
auto contained(std::string_view text, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return host::unexpected(std::string(text));
  }
}

// Stops and releases the player, when there is one (both functions looked up first), on this
// thread: for a player that never started, and at the engine's end.
host::Result<void> stop_player(VlcEngine& engine);

// A text that libVLC returned: none for null; else lossy UTF-8 up to the NUL, white space
// trimmed from both ends (present even when empty).
std::optional<std::string> read_c_text(const char* text);
std::string_view unknown_reason();

// The four bytes of a four-character code in memory order, each a Latin-1 character.
std::string fourcc_to_string(uint32_t fourcc);
// fourcc_to_string trimmed of white space: the codec text of a track.
std::string codec_text(uint32_t fourcc);

// Trims Unicode white space from both ends of UTF-8 text.
std::string trim_white_space(std::string_view text);

}  // namespace vlc
