// The engine loading on the Windows loader, with the fake libvlc.dll and libvlccore.dll.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fake_vlc.h"
#include "host/win32/library_loader.h"
#include "vlc/engine.h"

namespace vlc {
namespace {

using testing::ElementsAre;
namespace fs = std::filesystem;

// GetFullPathNameW resolves FAKE_VLC_FOLDER against the current directory into an absolute path.
fs::path fakes() {
  wchar_t full[MAX_PATH * 4];
  const fs::path folder(FAKE_VLC_FOLDER);
  GetFullPathNameW(folder.c_str(), MAX_PATH * 4, full, nullptr);
  return full;
}

// Gives the folder set by SetDllDirectoryW, or an empty string when none is set.
std::wstring dll_directory() {
  wchar_t folder[MAX_PATH * 4] = {};
  GetDllDirectoryW(MAX_PATH * 4, folder);
  return folder;
}

// A resource folder of its own for each test, with an engine folder under it.
class EngineLoading : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Each test gets a folder named after it, removed first so that files from an earlier run
    // cannot change the outcome.
    resources_ = fs::temp_directory_path() / (std::string("tivenza-engine-") + info->name());
    fs::remove_all(resources_);
    engine_ = resources_ / "_up_" / "engine" / "vlc";
    fs::create_directories(engine_);
  }
  void TearDown() override {
    // Drops the test's own reference to the fake, then restores the default DLL search order so
    // the next test starts with no search folder.
    if (fake_)
      FreeLibrary(fake_);
    SetDllDirectoryW(nullptr);
  }

  // Copies the fakes into the engine folder: libvlc.dll of `variant`, and libvlccore.dll.
  void install(const char* variant, bool with_core = true) {
    // copy_file fails when the target exists, so each install needs an emptied engine folder.
    fs::copy_file(fakes() / variant / "libvlc.dll", engine_ / "libvlc.dll");
    if (with_core)
      fs::copy_file(fakes() / "libvlccore.dll", engine_ / "libvlccore.dll");
  }

  // The fake's state, through a reference of the test's own to the engine folder's libvlc.dll:
  // the engine's load of the same file gets the same module.
  fake_vlc::State& fake() {
    if (!fake_)
      fake_ = LoadLibraryExW((engine_ / "libvlc.dll").c_str(), nullptr, 0);
    EXPECT_NE(fake_, nullptr);
    auto state = reinterpret_cast<fake_vlc::State* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(fake_, "fake_vlc_state")));
    return *state();
  }

  host::Result<std::unique_ptr<VlcEngine>> load() {
    return load_engine_from(resources_, host::win32::library_loader());
  }

  fs::path resources_, engine_;
  HMODULE fake_ = nullptr;
};

TEST_F(EngineLoading, LoadsBothLibrariesAndCreatesTheInstanceWithTheThreeOptions) {
  install("full");
  fake_vlc::State& state = fake();
  auto engine = load();
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_NE((*engine)->instance, nullptr);
  EXPECT_EQ((*engine)->player, nullptr);
  // The engine set the DLL search folder to the engine folder, and libvlccore.dll was loaded from
  // there.
  EXPECT_EQ(fs::path(dll_directory()), engine_);
  EXPECT_NE(GetModuleHandleW((engine_ / "libvlccore.dll").c_str()), nullptr);
  EXPECT_THAT(state.calls, ElementsAre("libvlc_new(4, --no-video-title-show "
                                       "--no-sub-autodetect-file --no-osd --no-ts-trust-pcr)"));
  engine->reset();
  // After the engine is reset, releasing the instance is the last call the fake saw.
  EXPECT_THAT(state.calls.back(), "libvlc_release(instance)");
}

TEST_F(EngineLoading, NoLibvlcDllInTheEngineFolder) {
  auto nothing = load();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "Runtime VLC absent de l’application");
  // A folder of that name is no library either.
  fs::create_directory(engine_ / "libvlc.dll");
  auto folder = load();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Runtime VLC absent de l’application");
  // An empty search folder shows that the load stopped before anything was set up.
  EXPECT_EQ(dll_directory(), L"");  // nothing was prepared
}

TEST_F(EngineLoading, MissingLibvlccoreDllKeepsTheSearchFolderSet) {
  install("full", /*with_core=*/false);
  auto engine = load();
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "Impossible de charger le cœur VLC : LoadLibraryExW failed");
  // The search folder set before the core load is not undone when that load fails.
  EXPECT_EQ(fs::path(dll_directory()), engine_);
}

TEST_F(EngineLoading, AResourceFolderWithTheExtendedLengthPrefixBeforeADriveLetter) {
  install("full");
  fake();
  // The "\\?\" prefix goes before the drive letter; the check below expects the search folder
  // without it.
  auto engine = load_engine_from(L"\\\\?\\" + resources_.native(), host::win32::library_loader());
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(fs::path(dll_directory()), engine_);  // the prefix dropped
}

TEST_F(EngineLoading, LibvlcWithoutLibvlcNewUnloadsBoth) {
  install("without-new");
  auto engine = load();
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "GetProcAddress failed");
  // Neither library is still loaded: GetModuleHandleW finds neither path.
  EXPECT_EQ(GetModuleHandleW((engine_ / "libvlccore.dll").c_str()), nullptr);
  EXPECT_EQ(GetModuleHandleW((engine_ / "libvlc.dll").c_str()), nullptr);
}

TEST_F(EngineLoading, LibvlcNewReturningNull) {
  const struct {
    const char* variant;
    std::optional<std::string> errmsg;
    std::string error;
  } cases[] = {
      {"full", std::nullopt, "VLC n’a pas pu démarrer : raison inconnue"},
      {"full", "   ", "VLC n’a pas pu démarrer : "},
      {"full", " no audio output ", "VLC n’a pas pu démarrer : no audio output"},
      {"without-errmsg", "never read", "GetProcAddress failed"},
  };
  for (const auto& c : cases) {
    // Each case drops the previous reference and rebuilds the engine folder, since install cannot
    // overwrite files.
    if (fake_)
      FreeLibrary(std::exchange(fake_, nullptr));
    fs::remove_all(engine_);
    fs::create_directories(engine_);
    install(c.variant);
    fake_vlc::State& state = fake();
    state.script.new_fails = true;
    state.script.errmsg = c.errmsg;
    auto engine = load();
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), c.error) << c.variant;
    // Only the test's own reference keeps libvlc.dll; libvlccore.dll is gone.
    EXPECT_EQ(GetModuleHandleW((engine_ / "libvlccore.dll").c_str()), nullptr) << c.variant;
  }
}

TEST_F(EngineLoading, LibvlcWithoutMediaPlayerStopFailsTheStopAndStaysUsable) {
  install("without-stop");
  fake();
  auto engine = load();
  ASSERT_TRUE(engine) << engine.error();
  int player_tag = 0;
  (*engine)->player = reinterpret_cast<libvlc_media_player_t*>(&player_tag);
  auto stopped = stop_player(**engine);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Fonction libVLC introuvable");
  EXPECT_NE((*engine)->player, nullptr);  // nothing changed
  // Lookups of functions that are there still work.
  EXPECT_TRUE(engine_function(**engine, "libvlc_media_player_release"));
  (*engine)->player = nullptr;
}

}  // namespace
}  // namespace vlc
