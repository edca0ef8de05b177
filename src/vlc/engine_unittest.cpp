// The engine: its folder, the loading steps and their failures, libVLC's texts and codes.
#include "vlc/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "vlc/playback.h"
#include "vlc/test_support.h"

namespace vlc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Null gives no text, and an invalid byte is replaced in place. Text made only of white space
// gives a present empty text. Multi-byte white space is trimmed only at the ends.
TEST(ReadCText, DecodesLossilyAndTrimsUnicodeWhiteSpace) {
  EXPECT_EQ(read_c_text(nullptr), std::nullopt);
  // One invalid byte becomes the three-byte replacement sequence, and the letters around it
  // survive.
  EXPECT_EQ(read_c_text("f\xFFr"), "f\xEF\xBF\xBDr");
  EXPECT_EQ(read_c_text(" \t\r\n"), "");  // present, empty
  EXPECT_EQ(read_c_text("\xC2\xA0 fr\xE3\x80\x80\xE2\x80\xAF"), "fr");
  // The space between x and y stays: only the ends are trimmed.
  EXPECT_EQ(read_c_text("\xC2\x85x y\xE1\x9A\x80"), "x y");
  EXPECT_EQ(read_c_text("\xE2\x80\x8B"
                        "a"),
            "\xE2\x80\x8B"
            "a");  // U+200B is not white space
}

TEST(CodecText, FourBytesInMemoryOrderAsLatin1Trimmed) {
  // Puts a in the lowest byte, the one that fourcc_to_string reads first.
  auto fourcc = [](char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
  };
  EXPECT_EQ(codec_text(fourcc('h', '2', '6', '4')), "h264");
  EXPECT_EQ(codec_text(fourcc('a', '5', '2', ' ')), "a52");
  // Zero gives four NUL characters, not an empty text.
  EXPECT_EQ(codec_text(0), std::string(4, '\0'));  // NUL is not white space
  // 0xE9 becomes two UTF-8 bytes. The two trailing 0xA0 bytes are white space once converted, so
  // they are trimmed.
  EXPECT_EQ(codec_text(fourcc('\xE9', 'x', '\xA0', '\xA0')), "\xC3\xA9x");
  EXPECT_EQ(codec_text(fourcc(' ', ' ', ' ', ' ')), "");
}

TEST(EngineFolder, ExtendedLengthPrefixDroppedBeforeADriveOnly) {
  EXPECT_EQ(strip_extended_length_prefix("\\\\?\\C:\\Program Files\\Tivenza\\_up_\\engine\\vlc"),
            "C:\\Program Files\\Tivenza\\_up_\\engine\\vlc");
  EXPECT_EQ(strip_extended_length_prefix("\\\\?\\UNC\\server\\share\\vlc"),
            "\\\\?\\UNC\\server\\share\\vlc");
  // The bare prefix strips to an empty text. One character short of the prefix does not match and
  // is kept whole.
  EXPECT_EQ(strip_extended_length_prefix("\\\\?\\"), "");
  EXPECT_EQ(strip_extended_length_prefix("\\\\?"), "\\\\?");
  EXPECT_EQ(strip_extended_length_prefix("/opt/tivenza/_up_/engine/vlc"),
            "/opt/tivenza/_up_/engine/vlc");
}

TEST(DynamicLoader, ReportsTheSystemsTexts) {
  // Uses the real POSIX loader, not the recording one, so the error texts checked are the system's
  // own.
  host::LibraryLoader& loader = host::posix::dynamic_loader();
  auto missing = loader.load("/nonexistent/libvlc.so.5");
  ASSERT_FALSE(missing);
  // The message names the path that failed, and load_engine_from passes it on after its
  // "Impossible de charger" prefix.
  EXPECT_THAT(missing.error(), HasSubstr("/nonexistent/libvlc.so.5"));
  auto fake = loader.load(FAKE_VLC_PATH);
  ASSERT_TRUE(fake);
  EXPECT_TRUE(loader.find(*fake, "libvlc_new"));
  auto absent = loader.find(*fake, "libvlc_not_exported");
  ASSERT_FALSE(absent);
  // load_engine_from returns this text as it stands when libvlc_new is missing.
  EXPECT_THAT(absent.error(), HasSubstr("undefined symbol: libvlc_not_exported"));
  loader.unload(*fake);
}

// Loading through the first vlc_open, against engine folders of every shape.
class EngineLoad : public ::testing::Test {
 public:
  // Every test starts with the fake library's recorded calls and script cleared.
  void SetUp() override { fake_vlc_reset(); }

  EngineSource source() {
    // The folder is read at each open, so a case can replace resources_ or set resource_error_
    // between opens.
    return EngineSource{&loader_, [this](host::App&) -> host::Result<std::filesystem::path> {
                          if (resource_error_)
                            return host::unexpected(std::string("no resource folder here"));
                          return resources_->path();
                        }};
  }
  host::Result<void> open(VlcState& state) {
    // The first vlc_open that finds the state empty is what loads the engine.
    return vlc_open(testing::shared_app(), state,
                    OpenRequest{"http://127.0.0.1/a.ts", 0, "", {0, 0, 10, 10}});
  }
  std::vector<std::string>& calls() { return fake_vlc_state()->calls; }

  // A fresh folder for each load: dlopen answers a path it has opened before without reading it.
  std::unique_ptr<testing::TempFolder> resources_ = std::make_unique<testing::TempFolder>();
  testing::RecordingLoader loader_;
  bool resource_error_ = false;
};

// Each case breaks one step of the load. It checks the error text, that the state stays empty, and
// which libraries were unloaded and in what order. The same state is then opened against a good
// folder, to show that a failure is not remembered.
TEST_F(EngineLoad, FailuresLeaveTheStateEmptyAndTheNextOpenLoadsAgain) {
  struct Case {
    const char* name;
    std::function<void(EngineLoad&)> prepare;
    std::function<void(const std::string&)> check;
    // Empty by default: a case that fails before any load expects no unload.
    std::vector<std::string> unloaded = {};  // in order
  };
  // unload_both's order: libvlc, then the core.
  const std::vector<std::string> both = {"libvlc.so.5", "libvlccore.so.9"};
  auto folder = [](EngineLoad& t) { return t.resources_->path() / "_up_" / "engine" / "vlc"; };
  const Case cases[] = {
      {"no resource folder", [](EngineLoad& t) { t.resource_error_ = true; },
       [](const std::string& e) { EXPECT_EQ(e, "no resource folder here"); }},
      {"no engine folder", [](EngineLoad&) {},
       [](const std::string& e) { EXPECT_EQ(e, "Runtime VLC absent de l’application"); }},
      {"a folder named like the library",
       [&](EngineLoad& t) { std::filesystem::create_directories(folder(t) / kVlcLibrary); },
       [](const std::string& e) { EXPECT_EQ(e, "Runtime VLC absent de l’application"); }},
      {"no core library",
       [&](EngineLoad& t) { testing::make_engine_folder(t.resources_->path(), true, false); },
       [](const std::string& e) {
         // The text comes from the system's loader and names the core library that could not be
         // opened.
         EXPECT_THAT(e, StartsWith("Impossible de charger le cœur VLC : "));
         EXPECT_THAT(e, HasSubstr("libvlccore.so.9"));
       }},
      {"a libvlc that is no library",
       [&](EngineLoad& t) {
         // Only the core loads. The libvlc that fails is a text file, so the core is the only
         // unload.
         testing::make_engine_folder(t.resources_->path(), false, true);
         std::ofstream(folder(t) / kVlcLibrary) << "not a library";
       },
       [](const std::string& e) { EXPECT_THAT(e, StartsWith("Impossible de charger VLC : ")); },
       {"libvlccore.so.9"}},
      {"no libvlc_new",
       [](EngineLoad& t) {
         testing::make_engine_folder(t.resources_->path());
         // The loader's own text passes through unchanged here.
         t.loader_.missing = {"libvlc_new"};
       },
       [](const std::string& e) { EXPECT_EQ(e, "libvlc.so.5: undefined symbol: libvlc_new"); },
       both},
      {"libvlc_new fails, no message",
       [](EngineLoad& t) {
         testing::make_engine_folder(t.resources_->path());
         // With no message scripted, errmsg answers null, which gives unknown_reason.
         fake_vlc_state()->script.new_fails = true;
       },
       [](const std::string& e) { EXPECT_EQ(e, "VLC n’a pas pu démarrer : raison inconnue"); },
       both},
      {"libvlc_new fails, a message of spaces",
       [](EngineLoad& t) {
         testing::make_engine_folder(t.resources_->path());
         fake_vlc_state()->script.new_fails = true;
         // Spaces trim to a present empty text, so nothing follows the prefix.
         fake_vlc_state()->script.errmsg = "   ";
       },
       [](const std::string& e) { EXPECT_EQ(e, "VLC n’a pas pu démarrer : "); }, both},
      {"libvlc_new fails, a message",
       [](EngineLoad& t) {
         testing::make_engine_folder(t.resources_->path());
         fake_vlc_state()->script.new_fails = true;
         // The spaces and the line break around the message are trimmed.
         fake_vlc_state()->script.errmsg = " no plugins found\n";
       },
       [](const std::string& e) { EXPECT_EQ(e, "VLC n’a pas pu démarrer : no plugins found"); },
       both},
      {"libvlc_new fails, no libvlc_errmsg",
       [](EngineLoad& t) {
         testing::make_engine_folder(t.resources_->path());
         fake_vlc_state()->script.new_fails = true;
         // The lookup error replaces the start failure's message.
         t.loader_.missing = {"libvlc_errmsg"};
       },
       [](const std::string& e) { EXPECT_EQ(e, "libvlc.so.5: undefined symbol: libvlc_errmsg"); },
       both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resources_ = std::make_unique<testing::TempFolder>();
    // Everything that a case may have changed is reset before it prepares, so one case cannot leak
    // into the next.
    fake_vlc_reset();
    loader_.missing.clear();
    loader_.unloads.clear();
    resource_error_ = false;
    VlcState state(source());
    c.prepare(*this);
    auto failed = open(state);
    ASSERT_FALSE(failed);
    c.check(failed.error());
    // The lock is still usable and the engine pointer is empty.
    EXPECT_FALSE(**state.engine.lock());
    EXPECT_EQ(loader_.unloads, c.unloaded);

    // Mended, the next open loads from the start and plays.
    resources_ = std::make_unique<testing::TempFolder>();
    testing::make_engine_folder(resources_->path());
    fake_vlc_reset();
    loader_.missing.clear();
    resource_error_ = false;
    EXPECT_TRUE(open(state));
    // The first recorded call is libvlc_new with all four options, so the mended open loaded from
    // the start.
    EXPECT_EQ(
        calls().front(),
        "libvlc_new(4, --no-video-title-show --no-sub-autodetect-file --no-osd --no-ts-trust-pcr)");
  }
}

// Two opens create a single instance. Leaving the scope destroys the state, and the order of that
// teardown is checked afterwards.
TEST_F(EngineLoad, LoadsOnceAndTearsDownInOrder) {
  testing::make_engine_folder(resources_->path());
  {
    VlcState state(source());
    ASSERT_TRUE(open(state));
    // The second open replaces the first player, which is stopped through state.stops and waited
    // for below.
    ASSERT_TRUE(open(state));
    EXPECT_EQ(std::count(calls().begin(), calls().end(),
                         "libvlc_new(4, --no-video-title-show --no-sub-autodetect-file --no-osd "
                         "--no-ts-trust-pcr)"),
              1);
    state.stops.wait_idle();  // the first player's
    // Clearing the calls leaves only the teardown's calls to check.
    calls().clear();
  }
  // The current player is stopped and released before the instance is released.
  EXPECT_THAT(calls(),
              ElementsAre("libvlc_media_player_stop(player4)",
                          "libvlc_media_player_release(player4)", "libvlc_release(instance)"));
  // The libraries go last, the core first.
  EXPECT_EQ(loader_.calls_before_first_unload, calls());
  // The destructor unloads the core first, the reverse of unload_both.
  EXPECT_THAT(loader_.unloads, ElementsAre("libvlccore.so.9", "libvlc.so.5"));
}

// Poisons the lock by throwing while a guard is held. Both open and lock_vlc_state must then
// answer kEngineUnavailable.
TEST_F(EngineLoad, APoisonedStateAnswersEngineUnavailable) {
  VlcState state(source());
  try {
    auto guard = state.engine.lock();
    // The guard is still alive when this throws, which is what poisons the lock.
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  auto result = open(state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Moteur VLC indisponible");
  EXPECT_EQ(lock_vlc_state(state).error(), "Moteur VLC indisponible");
}

}  // namespace
}  // namespace vlc
