/*
 * Loads libVLC at run time and holds the helpers that the playback commands rely on. load_engine
 * finds the resource folder. load_engine_from then builds the engine folder, checks that libvlc is
 * there, loads the core and then libvlc, and creates the instance with kEngineOptions. Every
 * failure after a load unloads what was loaded, libvlc before the core, so the next attempt starts
 * from nothing. The VlcEngine destructor stops the player, releases the instance and unloads the
 * core before libvlc. The text helpers turn libVLC's error messages and four-character codes into
 * trimmed UTF-8.
 */
#include "vlc/engine.h"

#include <system_error>

#include "host/base/path_text.h"
#include "host/base/utf8.h"

namespace vlc {
namespace {

// The instance's options, in this order; the array lives until libvlc_new has returned. An
// MPEG-TS stream is paced by its own timestamps, not by its clock references: a clock that a
// server holds still would have libVLC read the stream as fast as it comes and buffer all of it.
constexpr const char* kEngineOptions[] = {"--no-video-title-show", "--no-sub-autodetect-file",
                                          "--no-osd", "--no-ts-trust-pcr"};

// Receives a decoded code point, never a raw byte, because trim_white_space walks whole sequences;
// a continuation byte is never tested on its own.
bool is_white_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at s[i].
char32_t code_point(std::string_view s, size_t i, size_t length) {
  // Indexes without a bounds check: the caller passes a length that utf8_sequence has already
  // validated at i.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (length) {
    case 1:
      return b(0);
    case 2:
      // For example, bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
      return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Any length other than 1 to 3 is taken as 4, the longest UTF-8 sequence.
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
             (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

void unload_both(host::LibraryLoader& loader, host::LibraryHandle vlc, host::LibraryHandle core) {
  // libvlc first, then the core, which is the reverse of the destructor's order.
  loader.unload(vlc);
  loader.unload(core);
}

}  // namespace

VlcEngine::~VlcEngine() {
  // The teardown has no caller to report to: a missing function leaves its object unreleased.
  (void)stop_player(*this);
  decltype(::libvlc_release)* release = nullptr;
  std::string missing;
  // If libvlc_release is missing, the instance stays unreleased but the libraries are still
  // unloaded.
  if (VLC_LOOKUP(*this, libvlc_release, release, missing))
    release(instance);
  loader.unload(core);
  loader.unload(vlc);
}

host::Result<VlcGuard> lock_vlc_state(VlcState& state) {
  // The lock answers nothing once an earlier holder has thrown, and that becomes the
  // kEngineUnavailable error that every command reports.
  std::optional<VlcGuard> guard = state.engine.lock();
  if (!guard)
    return host::unexpected(std::string(kEngineUnavailable));
  return std::move(*guard);
}

std::string strip_extended_length_prefix(std::string_view folder) {
  constexpr std::string_view kPrefix = "\\\\?\\";
  if (folder.size() >= kPrefix.size() && folder.starts_with(kPrefix) &&
      !folder.substr(kPrefix.size()).starts_with("UNC"))
    return std::string(folder.substr(kPrefix.size()));
  return std::string(folder);
}

host::Result<std::unique_ptr<VlcEngine>> load_engine(host::App& app, const EngineSource& source) {
  auto resources = source.resource_dir(app);
  if (!resources)
    return host::unexpected(std::move(resources).error());
  return load_engine_from(*resources, *source.loader);
}

host::Result<std::unique_ptr<VlcEngine>> load_engine_from(const std::filesystem::path& resources,
                                                          host::LibraryLoader& loader) {
  std::filesystem::path joined = resources;
  for (std::string_view name : kEngineFolders)
    joined /= name;
  // The rule reads the folder's text form (Linux paths are bytes, taken as they are); a folder
  // that it leaves alone is used unchanged.
  const std::string text = host::path_text(joined);
  const std::string stripped = strip_extended_length_prefix(text);
  const std::filesystem::path folder =
      stripped.size() == text.size() ? joined : host::path_from_text(stripped);

  std::error_code ec;
  // A directory named like the library is not a regular file. The error_code overload turns an
  // unreadable or missing folder into false instead of throwing.
  if (!std::filesystem::is_regular_file(folder / kVlcLibrary, ec))
    return host::unexpected(std::string("Runtime VLC absent de l’application"));

  // Nothing is loaded yet, so this failure has nothing to unload.
  if (!loader.set_search_folder(folder))
    return host::unexpected(std::string("Impossible de préparer les DLL VLC"));
  auto core = loader.load(folder / kCoreLibrary);
  if (!core)
    return host::unexpected("Impossible de charger le cœur VLC : " + core.error());
  auto vlc = loader.load(folder / kVlcLibrary);
  if (!vlc) {
    // Only the core is loaded at this point, so it is the only thing unloaded.
    loader.unload(*core);
    return host::unexpected("Impossible de charger VLC : " + vlc.error());
  }

  auto new_instance = loader.find(*vlc, "libvlc_new");
  if (!new_instance) {
    unload_both(loader, *vlc, *core);
    return host::unexpected(std::move(new_instance).error());
  }
  const char* options[std::size(kEngineOptions)];
  for (size_t i = 0; i < std::size(kEngineOptions); ++i)
    options[i] = kEngineOptions[i];
  // libvlc_new receives a count of 4 and the options in kEngineOptions' order, as the calls the
  // engine tests record show.
  libvlc_instance_t* instance = reinterpret_cast<decltype(::libvlc_new)*>(*new_instance)(
      static_cast<int>(std::size(options)), options);
  if (!instance) {
    // libvlc_errmsg is looked up only after libvlc_new has failed. If it is missing, the loader's
    // own text replaces the start failure's message.
    auto errmsg = loader.find(*vlc, "libvlc_errmsg");
    std::string error;
    if (!errmsg) {
      error = std::move(errmsg).error();
    } else {
      std::optional<std::string> reason =
          read_c_text(reinterpret_cast<decltype(::libvlc_errmsg)*>(*errmsg)());
      // A null message gives "raison inconnue". A message of spaces trims to a present empty text
      // and leaves the bare prefix.
      error = "VLC n’a pas pu démarrer : " + (reason ? *reason : std::string(unknown_reason()));
    }
    // The unload comes after libvlc_errmsg has been called, because that function lives in libvlc.
    unload_both(loader, *vlc, *core);
    return host::unexpected(std::move(error));
  }
  // From here the engine owns both libraries and the instance, and its destructor undoes them.
  return std::make_unique<VlcEngine>(loader, *core, *vlc, instance);
}

host::Result<void*> engine_function(const VlcEngine& engine, const char* name) {
  auto address = engine.loader.find(engine.vlc, name);
  if (!address)
    return host::unexpected(std::string(kFunctionMissing));
  return *address;
}

host::Result<void> stop_player(VlcEngine& engine) {
  if (!engine.player)
    return {};
  decltype(::libvlc_media_player_stop)* stop;
  decltype(::libvlc_media_player_release)* release;
  std::string error;
  // Both functions are looked up before either is called, so a missing one leaves the player, the
  // pointer and the binding untouched.
  if (!VLC_LOOKUP(engine, libvlc_media_player_stop, stop, error) ||
      !VLC_LOOKUP(engine, libvlc_media_player_release, release, error))
    return host::unexpected(std::move(error));
  stop(engine.player);
  release(engine.player);
  engine.player = nullptr;
  // The binding goes with the player, since the player's video callbacks are what reach it.
  engine.binding.reset();
  return {};
}

std::string trim_white_space(std::string_view text) {
  // begin stays npos until the first kept character. end moves past each kept character, so
  // trailing white space falls outside [begin, end).
  size_t begin = std::string_view::npos, end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t bad = 0;
    size_t length = host::utf8_sequence(text, i, bad);
    // A length of 0 marks an ill-formed sequence; bad is the number of bytes to step over.
    if (length == 0) {
      // Not white space: ill-formed bytes stay as they are.
      if (begin == std::string_view::npos)
        begin = i;
      i += bad;
      end = i;
      continue;
    }
    if (!is_white_space(code_point(text, i, length))) {
      if (begin == std::string_view::npos)
        begin = i;
      end = i + length;
    }
    i += length;
  }
  // Empty input, or input made only of white space, gives an empty text.
  if (begin == std::string_view::npos)
    return {};
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> read_c_text(const char* text) {
  if (!text)
    return std::nullopt;
  // The lossy decoding comes first, so the trimming walks well-formed text apart from the replaced
  // bytes.
  return trim_white_space(host::utf8_lossy(text));
}

std::string_view unknown_reason() {
  return "raison inconnue";
}

std::string fourcc_to_string(uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The low byte comes first, so a code built with its first character in the low byte reads in
    // that order.
    auto byte = static_cast<unsigned char>(fourcc >> (8 * i));
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      // A byte of 0x80 or more is Latin-1 and becomes two UTF-8 bytes: 0xE9 becomes C3 A9.
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

std::string codec_text(uint32_t fourcc) {
  // Trimming after the conversion drops padding at either end. NUL bytes are kept, because they
  // are not white space.
  return trim_white_space(fourcc_to_string(fourcc));
}

}  // namespace vlc
