// Test support for the player: the fake libVLC in a fresh engine folder, a loader that records
// lookups and can hide functions, and one application whose main window has a recording
// picture layer.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_vlc.h"
#include "host/app/app.h"
#include "host/app/frame_layer.h"
#include "host/app/frame_mailbox.h"
#include "host/posix/dynamic_loader.h"
#include "vlc/engine.h"
#include "vlc/video_surface.h"

namespace vlc::testing {

// A scratch folder made under the system temp directory by mkdtemp and deleted, with everything in
// it, when the object goes.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp rewrites the trailing six X characters in place, so the pattern lives in a mutable
    // std::string and is passed through data().
    std::string pattern = (std::filesystem::temp_directory_path() / "tivenza-vlc-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload of remove_all reports a failure through `ignored` instead of
    // throwing, so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The dlopen loader, recording each function looked up; `missing` names are reported absent,
// with the text dlsym gives for a missing symbol.
class RecordingLoader final : public host::LibraryLoader {
 public:
  host::Result<void> set_search_folder(const std::filesystem::path& folder) override {
    return host::posix::dynamic_loader().set_search_folder(folder);
  }
  // Forwards to the POSIX loader and, on success only, remembers the file name under the handle so
  // that unload can record libraries by name.
  host::Result<host::LibraryHandle> load(const std::filesystem::path& path) override {
    auto library = host::posix::dynamic_loader().load(path);
    if (library)
      names[*library] = path.filename().string();
    return library;
  }
  host::Result<void*> find(host::LibraryHandle library, const char* name) override {
    // Every name is recorded before the `missing` check, so a hidden function still shows in
    // `lookups`.
    lookups.push_back(name);
    if (missing.count(name))
      return host::unexpected("libvlc.so.5: undefined symbol: " + std::string(name));
    return host::posix::dynamic_loader().find(library, name);
  }
  void unload(host::LibraryHandle library) override {
    // A handle that was never loaded through this loader is recorded with an empty name, since
    // std::map's operator[] inserts one.
    unloads.push_back(names[library]);
    // The fake's call list is copied at the first unload only, so it holds exactly what libVLC was
    // asked before anything was unloaded.
    if (unloads.size() == 1)
      calls_before_first_unload = fake_vlc_state()->calls;
    host::posix::dynamic_loader().unload(library);
  }

  std::vector<std::string> lookups;
  std::set<std::string> missing;
  // The file names of the libraries unloaded, in order, and the libVLC calls made before the
  // first of them.
  std::map<host::LibraryHandle, std::string> names;
  std::vector<std::string> unloads;
  std::vector<std::string> calls_before_first_unload;
};

// Records placements; keeps real buffers so that frames can be written into it.
class RecordingLayer final : public host::FrameLayer {
 public:
  // Records e.g. "place 10,20 300x200" for {10, 20, 300, 200}; with throw_on_place set it throws
  // before recording anything.
  void place(host::LogicalRect r) override {
    if (throw_on_place)
      throw std::runtime_error("the layer failed");
    events.push_back("place " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                     std::to_string(r.width) + "x" + std::to_string(r.height));
  }
  void hide() override { events.push_back("hide"); }
  std::optional<host::FrameFormat> configure(uint32_t width, uint32_t height) override {
    auto format = host::FrameMailbox::format_for(width, height);
    // A size for which format_for gives no format leaves `box` empty: the call is still recorded,
    // returns nullopt, and later frames have no buffer.
    box = format ? host::FrameMailbox::create(*format) : nullptr;
    events.push_back("configure " + std::to_string(width) + "x" + std::to_string(height));
    if (!box)
      return std::nullopt;
    return box->format();
  }
  // The mailbox's back buffer is where the next frame is written; null until a configure has
  // succeeded.
  uint8_t* begin_frame() override { return box ? box->back() : nullptr; }
  void end_frame(const host::FrameView& view) override {
    if (box)
      box->publish(view);
    // Counts every end_frame, whether or not a mailbox took the frame.
    ++frames;
  }
  void clear() override { events.push_back("clear"); }

  std::vector<std::string> events;
  std::unique_ptr<host::FrameMailbox> box;
  int frames = 0;
  bool throw_on_place = false;  // place() leaves by an exception, as a failing holder would
};

// A window whose only behaviour is its label, its `scale` and its frame layer; every other query
// gives a default value and every command does nothing.
class LayerWindow final : public host::Window {
 public:
  LayerWindow(std::string label, std::shared_ptr<RecordingLayer> layer)
      : label_(std::move(label)), layer_(std::move(layer)) {}
  const std::string& label() const override { return label_; }
  std::string url() const override { return {}; }
  void navigate(std::string) override {}
  host::Result<host::PhysicalPosition> outer_position() const override {
    return host::PhysicalPosition{};
  }
  host::Result<host::PhysicalSize> outer_size() const override { return host::PhysicalSize{}; }
  host::Result<host::PhysicalSize> inner_size() const override { return host::PhysicalSize{}; }
  host::Result<double> scale_factor() const override { return scale; }
  host::Result<bool> is_maximized() const override { return false; }
  host::Result<bool> is_minimized() const override { return false; }
  host::Result<bool> is_visible() const override { return true; }
  host::Result<bool> is_always_on_top() const override { return false; }
  host::Result<std::optional<host::Monitor>> current_monitor() const override {
    return std::optional<host::Monitor>();
  }
  void set_position(host::PhysicalPosition) override {}
  void set_size(host::PhysicalSize) override {}
  void set_min_size(std::optional<host::LogicalSize>) override {}
  void set_always_on_top(bool) override {}
  void maximize() override {}
  void unmaximize() override {}
  void toggle_maximize() override {}
  void minimize() override {}
  void unminimize() override {}
  void show() override {}
  void set_focus() override {}
  void close() override {}
  void start_dragging() override {}
  void start_resize_dragging(host::ResizeDirection) override {}
  host::Result<void> set_transitions_disabled(bool) override { return {}; }
  host::Result<std::shared_ptr<host::FrameLayer>> frame_layer() override {
    // Each call is counted and hands out the same shared layer, so a test can see how often the
    // layer was asked for.
    ++layer_requests;
    return std::shared_ptr<host::FrameLayer>(layer_);
  }

  double scale = 1.0;
  int layer_requests = 0;

 private:
  std::string label_;
  std::shared_ptr<RecordingLayer> layer_;
};

class LayerPlatform final : public host::Platform {
 public:
  // Posted work runs at once on the caller's thread, and the platform always says it is on the
  // main thread, so main-thread code runs inline in tests.
  void post_to_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  host::Result<std::shared_ptr<host::Window>> create_window(
      const host::WindowSettings& settings) override {
    // Every window made by this platform shares the one `layer`; `last_window` keeps only the
    // newest.
    auto window = std::make_shared<LayerWindow>(settings.label, layer);
    last_window = window;
    return std::shared_ptr<host::Window>(window);
  }
  void exit(int) override {}

  std::shared_ptr<RecordingLayer> layer = std::make_shared<RecordingLayer>();
  std::shared_ptr<LayerWindow> last_window;
};

inline std::unique_ptr<host::App> make_app(host::Platform* platform) {
  host::HostContext context{
      "org.example.test", *host::parse_semver("0.4.6"), nullptr, std::nullopt, {{}, {}}, {}, {}};
  return std::make_unique<host::App>(std::move(context), platform);
}

// The one application of a test program, with its main window: the video surface is
// process-wide and stays on the window it was first made on.
inline LayerPlatform& shared_platform() {
  // Allocated with new and never deleted, so the platform is not destroyed at process exit while
  // the app still points at it.
  static auto* platform = new LayerPlatform();
  return *platform;
}
inline host::App& shared_app() {
  // Runs once per process: the app is released from its unique_ptr and never deleted, and its
  // window gets the label "tivenza", which is kMainWindowLabel, the one ensure_video_surface looks
  // for.
  static host::App* app = [] {
    host::App* a = make_app(&shared_platform()).release();
    (void)a->create_window(host::WindowSettings{.label = "tivenza"});
    return a;
  }();
  return *app;
}

// An engine folder holding the fake libVLC and its stand-in libvlccore.
inline std::filesystem::path make_engine_folder(const std::filesystem::path& resources,
                                                bool with_vlc = true,
                                                bool with_core = true) {
  // The engine folder is resources/_up_/engine/vlc, the same layout the Windows loading tests
  // build.
  std::filesystem::path folder = resources / "_up_" / "engine" / "vlc";
  std::filesystem::create_directories(folder);
  // create_symlink throws when the link already exists, so each call needs a fresh `resources`;
  // leaving out a library lets a test make the load fail.
  if (with_vlc)
    std::filesystem::create_symlink(FAKE_VLC_PATH, folder / kVlcLibrary);
  if (with_core)
    std::filesystem::create_symlink(FAKE_VLCCORE_PATH, folder / kCoreLibrary);
  return folder;
}

}  // namespace vlc::testing
