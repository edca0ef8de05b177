// The thirteen player commands against the fake libVLC: lookup and call orders, conversions,
// failure rows and the state each leaves, and the JSON forms of the readings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/base/json.h"
#include "vlc/control.h"
#include "vlc/frame_surface.h"
#include "vlc/playback.h"
#include "vlc/player_stops.h"
#include "vlc/status.h"
#include "vlc/test_support.h"

namespace vlc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Packs the four characters with the first one in the lowest byte, which is the layout the tests
// expect to read back as text (fourcc("mp4a") comes out as "mp4a" in the track JSON). Each
// character goes through uint8_t first, so a character above 0x7F cannot sign-extend into the
// higher bytes.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Fixture for the command tests. The app and platform are shared by all tests, so SetUp clears
// what earlier tests left on the recording layer, while the resources folder, the loader and the
// player state are new for each test.
class Player : public ::testing::Test {
 public:
  void SetUp() override {
    // Puts the engine's files in this test's folder, which state_'s engine source hands back when
    // the engine is first made.
    testing::make_engine_folder(resources_.path());
    // Each test starts from a fresh fake, so handle names and live counts restart.
    fake_vlc_reset();
    layer().events.clear();
    layer().frames = 0;
  }

  host::App& app() { return testing::shared_app(); }
  testing::RecordingLayer& layer() { return *testing::shared_platform().layer; }
  fake_vlc::Script& script() { return fake_vlc_state()->script; }
  std::vector<std::string>& calls() { return fake_vlc_state()->calls; }

  // The default rectangle is the one behind the "place 10,20 640x360" events the tests expect.
  host::Result<void> open(std::string url = "http://127.0.0.1/live.ts",
                          double start = 0,
                          std::string lang = "",
                          SurfaceRect rect = {10, 20, 640, 360}) {
    return vlc_open(app(), state_, OpenRequest{std::move(url), start, std::move(lang), rect});
  }
  // Opens, then forgets what the opening did.
  void open_playing() {
    ASSERT_TRUE(open());
    state_.stops.wait_idle();  // an earlier player's
    // Cleared only after the wait, so the stop and release of a player that this open replaced are
    // recorded before the clear, and tests see only their own calls.
    calls().clear();
    loader_.lookups.clear();
    layer().events.clear();
  }
  // Success maps to "(ok)", which differs from every error text, so an unexpected success fails
  // the comparison with a readable value.
  std::string error_of(const host::Result<void>& r) { return r ? "(ok)" : r.error(); }
  // The calls so far once the players taken out are stopped: those of `player` apart, in order.
  std::vector<std::string> calls_once_stopped(const std::string& player,
                                              std::vector<std::string>* of_player) {
    // The wait makes sure the stop threads have recorded all their calls before the split.
    state_.stops.wait_idle();
    std::vector<std::string> rest;
    // The pattern "(player2)" matches only calls whose sole argument is that player, such as its
    // stop and release, and not calls like set_pause(player2, 1).
    for (const std::string& call : calls())
      (call.find("(" + player + ")") != std::string::npos ? *of_player : rest).push_back(call);
    return rest;
  }
  // Both take the engine lock. has_engine tells whether the engine exists, which close leaves in
  // place and rect never creates.
  bool has_player() { return (**state_.engine.lock())->player != nullptr; }
  bool has_engine() { return bool(**state_.engine.lock()); }

  testing::TempFolder resources_;
  testing::RecordingLoader loader_;
  // Declared after resources_ and loader_, so these exist when state_ is built and are destroyed
  // after it. state_'s PlayerStops destructor therefore waits for running stops while the loader
  // still exists.
  VlcState state_{EngineSource{&loader_, [this](host::App&) -> host::Result<std::filesystem::path> {
                                 return resources_.path();
                               }}};
};

// Each function is looked up once, in the order of first use, even though libvlc_media_add_option
// is called twice.
TEST_F(Player, OpenLooksUpThenCallsInOrder) {
  ASSERT_TRUE(open("http://127.0.0.1/a.mkv", 90, "fr"));
  EXPECT_THAT(loader_.lookups,
              ElementsAre("libvlc_new", "libvlc_media_new_location", "libvlc_media_add_option",
                          "libvlc_media_player_new_from_media", "libvlc_media_release",
                          "libvlc_video_set_format_callbacks", "libvlc_video_set_callbacks",
                          "libvlc_video_set_mouse_input", "libvlc_video_set_key_input",
                          "libvlc_media_player_play"));
  // The start of 90 seconds and the language become one media option each, and the media is
  // released right after the player is made from it.
  EXPECT_THAT(
      calls(),
      ElementsAre("libvlc_new(4, --no-video-title-show --no-sub-autodetect-file --no-osd "
                  "--no-ts-trust-pcr)",
                  "libvlc_media_new_location(instance, \"http://127.0.0.1/a.mkv\")",
                  "libvlc_media_add_option(media1, \":start-time=90.0\")",
                  "libvlc_media_add_option(media1, \":audio-language=fr\")",
                  "libvlc_media_player_new_from_media(media1)", "libvlc_media_release(media1)",
                  "libvlc_video_set_format_callbacks(player2, setup, cleanup)",
                  "libvlc_video_set_callbacks(player2, lock, unlock, display, opaque)",
                  "libvlc_video_set_mouse_input(player2, 0)",
                  "libvlc_video_set_key_input(player2, 0)", "libvlc_media_player_play(player2)"));
  // Placed first, then black until the new player's first frame.
  EXPECT_THAT(layer().events, ElementsAre("place 10,20 640x360", "clear"));
  // The player holds the media, so releasing the opening's own reference leaves no live media.
  EXPECT_EQ(fake_vlc_state()->live_players, 1);
  EXPECT_EQ(fake_vlc_state()->live_media, 0);
}

// Starts are written with one decimal (12.34 gives 12.3, 1.25 gives 1.2, and 1e21 is written in
// full without an exponent), and only a positive start is passed: 0, -5 and NaN give no option,
// while 0.04 still gives "0.0". Languages must be two or three ASCII letters, with case kept; a
// region, a trailing space, a digit or non-ASCII bytes give no option.
TEST_F(Player, MediaOptions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double start;
    const char* lang;
    std::vector<std::string> options;
  } cases[] = {
      {0, "", {}},
      {90, "", {":start-time=90.0"}},
      {12.34, "", {":start-time=12.3"}},
      {0.04, "", {":start-time=0.0"}},
      {-5, "", {}},
      {nan, "", {}},
      {1e21, "", {":start-time=1000000000000000000000.0"}},
      {0, "fr", {":audio-language=fr"}},
      {0, "FRA", {":audio-language=FRA"}},
      {0, "pt-BR", {}},
      {0, "fr ", {}},
      {0, "fr2", {}},
      {0, "\xC3\xA9", {}},
      {1.25, "de", {":start-time=1.2", ":audio-language=de"}},
  };
  for (const Case& c : cases) {
    // std::to_string prints six decimals, enough to tell the rows apart in a failure.
    SCOPED_TRACE(std::to_string(c.start) + " " + c.lang);
    EXPECT_THAT(media_options(c.start, c.lang), ElementsAreArray(c.options));
  }
}

// Stops held as libVLC's are by a stream that does not let go; released when the test ends.
class HeldStops {
 public:
  HeldStops() { fake_vlc_hold_stops(true); }
  // Releasing in the destructor lets held stop threads finish even when an ASSERT leaves the test
  // early, so the fixture's state_ can wait for them instead of hanging.
  ~HeldStops() { fake_vlc_hold_stops(false); }
};

// The replaced player's stop is held, yet the second open returns with the new player in place.
// The old player's calls are checked once the hold ends.
TEST_F(Player, ASecondOpenDoesNotWaitForTheFirstPlayersStop) {
  open_playing();
  {
    HeldStops held;
    ASSERT_TRUE(open("http://127.0.0.1/b.ts"));
    // Waits until the first player's stop thread is blocked inside stop, so the checks below run
    // while that player is really stopping.
    fake_vlc_wait_held_stops(1);
    EXPECT_TRUE(has_player());
    EXPECT_EQ(fake_vlc_state()->live_players, 2);  // the first one still stopping
  }
  std::vector<std::string> first;
  // The new player, named player4 by the fake, was started while player2 was still stopping.
  EXPECT_THAT(calls_once_stopped("player2", &first),
              ::testing::Contains("libvlc_media_player_play(player4)"));
  // The old player's own calls are exactly its stop and then its release, made on the stop thread.
  EXPECT_THAT(first, ElementsAre("libvlc_media_player_stop(player2)",
                                 "libvlc_media_player_release(player2)"));
  EXPECT_EQ(fake_vlc_state()->live_players, 1);
}

TEST_F(Player, CloseAnswersWhileTheStopIsHeldAndTheOldPlayerDrawsNoMore) {
  open_playing();
  // A copy of the current player's callbacks, kept so the test can play the part libVLC would play
  // for this player once it is retired.
  fake_vlc::VideoCallbacks cb = fake_vlc_state()->video;
  char chroma[5] = "I420";
  unsigned width = 64, height = 32, pitches[3] = {}, lines[3] = {};
  void* opaque = cb.opaque;
  // 1 means the format is accepted while the player is current.
  ASSERT_EQ(cb.format(&opaque, chroma, &width, &height, pitches, lines), 1u);
  const int frames = layer().frames;
  {
    HeldStops held;
    layer().events.clear();
    ASSERT_TRUE(vlc_close(app(), state_));
    fake_vlc_wait_held_stops(1);
    // Close answers while the stop is held: the surface is cleared to black, then hidden.
    EXPECT_THAT(layer().events, ElementsAre("clear", "hide"));
    // Status reads as it does without a player: state 5 is libvlc_Stopped in libVLC's state
    // numbering, and time and length are 0.
    EXPECT_EQ(host::write_json(to_json(*vlc_status(state_))),
              R"({"state":5,"time":0.0,"length":0.0,"vout":false})");

    // The stopping player's pictures go into a buffer of its own, and reach the layer no more.
    layer().events.clear();
    void* planes[3] = {};
    cb.lock(opaque, planes);
    ASSERT_NE(planes[0], nullptr);
    // The retired player's lock hands out a buffer of its own, not the layer's back buffer.
    EXPECT_NE(planes[0], layer().box->back());
    // Writing the full pitch times lines shows that this buffer is large enough for the format
    // accepted above.
    std::memset(planes[0], 0xFF, size_t(pitches[0]) * lines[0]);
    cb.unlock(opaque, nullptr, planes);
    cb.display(opaque, nullptr);
    // Once the player is retired, a new format is refused with 0.
    EXPECT_EQ(cb.format(&opaque, chroma, &width, &height, pitches, lines), 0u);
    cb.cleanup(opaque);
    // Nothing the retired player displayed was counted as a frame or reached the layer.
    EXPECT_EQ(layer().frames, frames);
    EXPECT_THAT(layer().events, IsEmpty());

    // A new player is bound at once, and its pictures are the ones shown.
    ASSERT_TRUE(open());
    fake_vlc::VideoCallbacks next = fake_vlc_state()->video;
    void* next_opaque = next.opaque;
    ASSERT_NE(next_opaque, opaque);
    ASSERT_EQ(next.format(&next_opaque, chroma, &width, &height, pitches, lines), 1u);
    next.lock(next_opaque, planes);
    // The new player's lock gives the layer's back buffer again.
    EXPECT_EQ(planes[0], layer().box->back());
    next.unlock(next_opaque, nullptr, planes);
    next.display(next_opaque, nullptr);
    // Exactly one more frame is counted: only the new player's display counts.
    EXPECT_EQ(layer().frames, frames + 1);
  }
  // The hold ended with the block above, so the old player's stop can finish; one live player, the
  // new one, is left.
  state_.stops.wait_idle();
  EXPECT_EQ(fake_vlc_state()->live_players, 1);
}

// Each open below retires the player before it onto a stop thread that the hold keeps busy.
// kMaxInFlight opens fill the bound while one player is still current.
TEST_F(Player, StopsUnderWayAreBounded) {
  open_playing();
  HeldStops held;
  for (size_t i = 0; i < PlayerStops::kMaxInFlight; ++i)
    ASSERT_TRUE(open());
  // With all kMaxInFlight stops blocked, any further retirement would need one more thread than
  // allowed.
  fake_vlc_wait_held_stops(int(PlayerStops::kMaxInFlight));
  const std::string busy = "Lecteur occupé, réessayez dans un instant";
  // Both open and close would retire the current player, so both are refused with the busy text
  // (kPlayerBusy's value) rather than waiting for a stop to finish.
  EXPECT_EQ(error_of(open()), busy);
  EXPECT_EQ(error_of(vlc_close(app(), state_)), busy);
  EXPECT_TRUE(has_player());  // the current one plays on
  // Pausing retires nothing, so it still works while the stops are full.
  EXPECT_TRUE(vlc_pause(state_, true));
  // Releasing the hold lets the four stops end. Close then has room, and the last player's stop
  // brings the count of live players to 0.
  fake_vlc_hold_stops(false);
  state_.stops.wait_idle();
  EXPECT_TRUE(vlc_close(app(), state_));
  state_.stops.wait_idle();
  EXPECT_EQ(fake_vlc_state()->live_players, 0);
}

// Every case starts from a fresh fake and a playing player2. Whatever fails, player2 has been
// stopped and released, the engine stays, no player or media is left, and the surface was placed
// before anything else.
TEST_F(Player, OpenFailuresAndWhatTheyLeave) {
  struct Case {
    const char* name;
    std::function<void(Player&)> prepare;
    std::string url;
    // The rows show how far each open got. A bad address (a NUL, a file scheme or no scheme) or a
    // missing function calls nothing. A failed media stops after new_location. A failed player
    // releases the media. A refused play stops and releases the new player itself.
    std::string error;
    std::vector<std::string> calls;  // after the earlier player's stop and release
  } cases[] = {
      {"NUL in the address",
       [](Player&) {},
       std::string("http://a/\0b", 10),
       "Adresse invalide",
       {}},
      {"a missing function",
       [](Player& t) { t.loader_.missing = {"libvlc_video_set_key_input"}; },
       "http://a/",
       "Fonction libLVC introuvable",
       {}},
      {"no media",
       [](Player& t) { t.script().media_fails = true; },
       "http://a/",
       "VLC ne peut pas ouvrir cette vidéo",
       {"libvlc_media_new_location(instance, \"http://a/\")"}},
      {"no player",
       [](Player& t) { t.script().player_fails = true; },
       "http://a/",
       "VLC ne peut pas créer le lecteur",
       {"libvlc_media_new_location(instance, \"http://a/\")",
        "libvlc_media_player_new_from_media(media3)", "libvlc_media_release(media3)"}},
      {"play refused",
       [](Player& t) { t.script().play_result = -1; },
       "http://a/",
       "VLC ne peut pas démarrer la lecture",
       {"libvlc_media_new_location(instance, \"http://a/\")",
        "libvlc_media_player_new_from_media(media3)", "libvlc_media_release(media3)",
        "libvlc_video_set_format_callbacks(player4, setup, cleanup)",
        "libvlc_video_set_callbacks(player4, lock, unlock, display, opaque)",
        "libvlc_video_set_mouse_input(player4, 0)", "libvlc_video_set_key_input(player4, 0)",
        "libvlc_media_player_play(player4)", "libvlc_media_player_stop(player4)",
        "libvlc_media_player_release(player4)"}},
      {"a local file", [](Player&) {}, "file:///etc/passwd", "Adresse invalide", {}},
      {"no scheme", [](Player&) {}, "/live/42.ts", "Adresse invalide", {}},
  };
  cases[1].error = "Fonction libVLC introuvable";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting for each case keeps the handle names, media3 and player4, the same in every row.
    fake_vlc_reset();
    // Cleared before open_playing, so the previous case's missing function cannot make this case's
    // first open fail.
    loader_.missing.clear();
    open_playing();
    c.prepare(*this);
    auto result = open(c.url);
    EXPECT_EQ(error_of(result), c.error);
    std::vector<std::string> earlier;
    // The rows list what the failing open itself called; player2's calls, made on its stop thread,
    // are checked separately.
    EXPECT_THAT(calls_once_stopped("player2", &earlier), ElementsAreArray(c.calls));
    EXPECT_THAT(earlier, ElementsAre("libvlc_media_player_stop(player2)",
                                     "libvlc_media_player_release(player2)"));
    EXPECT_TRUE(has_engine());
    EXPECT_FALSE(has_player());
    EXPECT_EQ(fake_vlc_state()->live_players, 0);
    EXPECT_EQ(fake_vlc_state()->live_media, 0);
    // front(): the surface is placed first, whatever failed later.
    EXPECT_EQ(layer().events.front(), "place 10,20 640x360");
  }
}

// The stop and release functions are looked up before the current player is retired. Without
// release, neither open nor close can retire it, nothing is called, and player2 stays in place and
// keeps working.
TEST_F(Player, AMissingStopKeepsTheEarlierPlayer) {
  open_playing();
  loader_.missing = {"libvlc_media_player_release"};
  EXPECT_EQ(error_of(open()), "Fonction libVLC introuvable");
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_TRUE(has_player());
  // Close fails too, since it must also retire the player.
  EXPECT_EQ(error_of(vlc_close(app(), state_)), "Fonction libVLC introuvable");
  loader_.missing.clear();
  EXPECT_TRUE(vlc_pause(state_, true));  // still usable
  EXPECT_THAT(calls(), ElementsAre("libvlc_media_player_set_pause(player2, 1)"));
}

// Close without an engine only hides the surface and creates no engine.
TEST_F(Player, CloseStopsTheEngineStaysAndTheSurfaceHides) {
  EXPECT_TRUE(vlc_close(app(), state_));  // no engine yet
  EXPECT_THAT(layer().events, ElementsAre("hide"));
  open_playing();
  EXPECT_TRUE(vlc_close(app(), state_));
  state_.stops.wait_idle();
  // With a player, close retires it onto a stop thread and keeps the engine; the surface is
  // cleared, then hidden.
  EXPECT_THAT(calls(), ElementsAre("libvlc_media_player_stop(player2)",
                                   "libvlc_media_player_release(player2)"));
  EXPECT_THAT(layer().events, ElementsAre("clear", "hide"));
  EXPECT_TRUE(has_engine());
  EXPECT_FALSE(has_player());
}

// Widths or heights under 2 (0, 1 or negative) hide the surface. A 2x2 size and negative origins
// are placed, and the extremes of int pass through unchanged.
TEST_F(Player, RectPlacesOrHidesWithoutTheEngine) {
  struct Case {
    SurfaceRect rect;
    const char* event;
  } cases[] = {
      {{0, 0, 0, 0}, "hide"},
      {{5, 5, 1, 100}, "hide"},
      {{5, 5, 100, 1}, "hide"},
      {{5, 5, -100, 100}, "hide"},
      {{0, 0, 2, 2}, "place 0,0 2x2"},
      {{-50, -60, 100, 100}, "place -50,-60 100x100"},
      {{2147483647, 2147483647, 2147483647, 2147483647},
       "place 2147483647,2147483647 2147483647x2147483647"},
      {{-2147483647 - 1, 0, 2147483647, 2147483647}, "place -2147483648,0 2147483647x2147483647"},
  };
  for (const Case& c : cases) {
    layer().events.clear();
    EXPECT_TRUE(vlc_rect(app(), c.rect));
    EXPECT_THAT(layer().events, ElementsAre(c.event));
  }
  // Placing never needs the engine: none is made and nothing is called.
  EXPECT_FALSE(has_engine());
  EXPECT_THAT(calls(), IsEmpty());
}

// The rect is divided by the scale, and halves round up: at 2.0, 21 gives 10.5 and then 11, and
// 641 gives 320.5 and then 321. 300 at 1.5 gives 200, and a scale of 0 leaves the values as they
// are.
TEST(FrameSurface, PhysicalPixelsToLogicalUnits) {
  EXPECT_EQ(FrameSurface::to_logical({10, 20, 640, 360}, 1.0),
            (host::LogicalRect{10, 20, 640, 360}));
  EXPECT_EQ(FrameSurface::to_logical({10, 21, 641, 360}, 2.0),
            (host::LogicalRect{5, 11, 321, 180}));
  EXPECT_EQ(FrameSurface::to_logical({0, 0, 300, 300}, 1.5), (host::LogicalRect{0, 0, 200, 200}));
  EXPECT_EQ(FrameSurface::to_logical({0, 0, 300, 300}, 0.0), (host::LogicalRect{0, 0, 300, 300}));
}

TEST_F(Player, TheSurfaceNeedsTheMainWindowAndIsMadeOnce) {
  // app() makes the shared app, and its window, before the surface is reset, so the later part
  // finds that window.
  app();
  // Forgets the surface made so far, so the next command makes it again from the app it is given.
  reset_video_surface_for_testing();
  testing::LayerPlatform bare;
  auto windowless = testing::make_app(&bare);
  // Without the main window, every command that places the surface fails with the same text and
  // touches nothing else.
  EXPECT_EQ(error_of(vlc_rect(*windowless, {0, 0, 10, 10})), "Fenêtre Tivenza introuvable");
  EXPECT_EQ(error_of(vlc_close(*windowless, state_)), "Fenêtre Tivenza introuvable");
  EXPECT_EQ(error_of(vlc_open(*windowless, state_, OpenRequest{"http://a/", 0, "", {}})),
            "Fenêtre Tivenza introuvable");
  EXPECT_FALSE(has_engine());  // nothing else touched

  // After the reset, the two rects and the close below share one surface, so the window is asked
  // for a layer only once.
  reset_video_surface_for_testing();
  auto& window = *testing::shared_platform().last_window;
  int before = window.layer_requests;
  EXPECT_TRUE(vlc_rect(app(), {0, 0, 10, 10}));
  EXPECT_TRUE(vlc_rect(app(), {0, 0, 10, 10}));
  EXPECT_TRUE(vlc_close(app(), state_));
  EXPECT_EQ(window.layer_requests, before + 1);
}

TEST_F(Player, FramesGoIntoTheLayersBuffers) {
  open_playing();
  fake_vlc::VideoCallbacks& cb = fake_vlc_state()->video;
  ASSERT_TRUE(cb.format && cb.lock && cb.display && cb.cleanup);
  char chroma[5] = "I420";
  unsigned width = 1280, height = 720, pitches[3] = {}, lines[3] = {};
  void* opaque = cb.opaque;
  // The format is rewritten to RV32 at the offered width. A pitch of 5120 bytes is 1280 pixels of
  // 4 bytes each, and 736 lines leave room beyond the 720 rows of the picture.
  EXPECT_EQ(cb.format(&opaque, chroma, &width, &height, pitches, lines), 1u);
  EXPECT_EQ(std::string(chroma, 4), "RV32");
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(pitches[0], 5120u);
  EXPECT_EQ(lines[0], 736u);
  // Each frame is drawn straight into the layer's back buffer and marked with its number in its
  // first byte.
  for (int i = 0; i < 3; ++i) {
    void* planes[3] = {};
    cb.lock(opaque, planes);
    ASSERT_EQ(planes[0], layer().box->back());
    static_cast<uint8_t*>(planes[0])[0] = uint8_t(i + 1);
    cb.unlock(opaque, nullptr, planes);
    cb.display(opaque, nullptr);
  }
  EXPECT_EQ(layer().frames, 3);
  auto slot = layer().box->take_newest();
  ASSERT_TRUE(slot);
  // The newest slot holds the third frame's mark.
  EXPECT_EQ(layer().box->slot(*slot)[0], 3);
  EXPECT_EQ(layer().box->view(*slot).width, 1280);  // the whole frame
  // The same 0 comes back after vlc_fit(state_, "", "") below, when no aspect is set.
  EXPECT_EQ(layer().box->view(*slot).aspect, 0);

  // What a page fits the picture to is read from the player with each frame: libVLC applies it
  // only to pictures that it shows itself.
  auto show_frame = [&] {
    void* planes[3] = {};
    cb.lock(opaque, planes);
    cb.unlock(opaque, nullptr, planes);
    cb.display(opaque, nullptr);
    return layer().box->view(*layer().box->take_newest());
  };
  // Cover with 1:1 on a 1280x720 frame keeps a centred square 720 wide: x = (1280 - 720) / 2 =
  // 280, and the aspect is 1.
  ASSERT_TRUE(vlc_fit(state_, "cover", "1:1"));
  host::FrameView cropped = show_frame();
  EXPECT_EQ(cropped.x, 280);
  EXPECT_EQ(cropped.width, 720);
  EXPECT_EQ(cropped.aspect, 1);
  // The display ended by reading the crop geometry, so the fit set just before applies to this
  // very frame.
  EXPECT_EQ(calls().back(), "libvlc_video_get_crop_geometry(player2)");
  ASSERT_TRUE(vlc_fit(state_, "fill", "4:3"));
  // Fill sets only the aspect, here 4:3.
  EXPECT_EQ(show_frame().aspect, 4.0 / 3);
  ASSERT_TRUE(vlc_fit(state_, "", ""));
  // An empty mode and ratio leave no aspect.
  EXPECT_EQ(show_frame().aspect, 0);

  // The size offered is the decoder's, padded; the picture's own size comes from the player.
  script().size_result = 0;
  script().vout_width = 640;
  script().vout_height = 360;
  width = 640;
  height = 386;
  EXPECT_EQ(cb.format(&opaque, chroma, &width, &height, pitches, lines), 1u);
  EXPECT_EQ(layer().events.back(), "configure 640x360");
  EXPECT_EQ(height, 360u);
  EXPECT_EQ(calls().back(), "libvlc_video_get_size(player2, 0)");

  // A stream larger than the largest picture is scaled down by libVLC, proportions kept.
  script().size_result = -1;
  width = 16384;
  height = 8192;
  EXPECT_EQ(cb.format(&opaque, chroma, &width, &height, pitches, lines), 1u);
  EXPECT_EQ(width, 4096u);
  EXPECT_EQ(height, 2048u);
  // A crop window is in the stream's pixels.
  ASSERT_TRUE(vlc_fit(state_, "cover", "8192x4096+0+0"));
  host::FrameView window = show_frame();
  EXPECT_EQ(window.width, 2048);
  EXPECT_EQ(window.height, 1024);
  // cleanup blacks the layer out.
  cb.cleanup(opaque);
  EXPECT_EQ(layer().events.back(), "clear");
}

// Without an engine, every control succeeds without a lookup or a call, even a fit whose ratio
// holds a NUL, which is refused once there is an engine.
TEST_F(Player, ControlsWithoutAnEngineCallNothing) {
  EXPECT_TRUE(vlc_pause(state_, true));
  EXPECT_TRUE(vlc_seek(state_, 1));
  EXPECT_TRUE(vlc_volume(state_, 1, false));
  EXPECT_TRUE(vlc_rate(state_, 1));
  EXPECT_TRUE(vlc_audio(state_, 1));
  EXPECT_TRUE(vlc_subtitle(state_, 1));
  EXPECT_TRUE(vlc_fit(state_, "cover", std::string("1\0", 2)));
  EXPECT_THAT(loader_.lookups, IsEmpty());
  EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(Player, ControlsConvertAndCallInOrder) {
  open_playing();
  struct Case {
    // Seconds become milliseconds, truncated and clamped: -3 and NaN give 0, 12.3456 gives 12345,
    // and 1e300 gives the int64 maximum. Volume is a fraction times 100, rounded and clamped to
    // 0..100: 0.125 gives 13, 0.375 gives 38, 1.7 gives 100 and -0.3 gives 0, with mute set after
    // the volume. Rate is clamped to 0.25..4.
    std::function<host::Result<void>(VlcState&)> run;
    // Cover clears the aspect, then sets the crop. Fill clears the crop, then sets the aspect. An
    // unknown mode, matched case-sensitively as "Cover" shows, clears both. An empty ratio is
    // passed as an empty string, not null.
    std::vector<std::string> lookups;
    std::vector<std::string> calls;
  } cases[] = {
      {[](VlcState& s) { return vlc_pause(s, true); },
       {"libvlc_media_player_set_pause"},
       {"libvlc_media_player_set_pause(player2, 1)"}},
      {[](VlcState& s) { return vlc_pause(s, false); },
       {"libvlc_media_player_set_pause"},
       {"libvlc_media_player_set_pause(player2, 0)"}},
      {[](VlcState& s) { return vlc_seek(s, -3); },
       {"libvlc_media_player_set_time"},
       {"libvlc_media_player_set_time(player2, 0)"}},
      {[](VlcState& s) { return vlc_seek(s, 12.3456); },
       {"libvlc_media_player_set_time"},
       {"libvlc_media_player_set_time(player2, 12345)"}},
      {[](VlcState& s) { return vlc_seek(s, 1e300); },
       {"libvlc_media_player_set_time"},
       {"libvlc_media_player_set_time(player2, 9223372036854775807)"}},
      {[](VlcState& s) { return vlc_seek(s, std::nan("")); },
       {"libvlc_media_player_set_time"},
       {"libvlc_media_player_set_time(player2, 0)"}},
      {[](VlcState& s) { return vlc_volume(s, 0.125, false); },
       {"libvlc_audio_set_volume", "libvlc_audio_set_mute"},
       {"libvlc_audio_set_volume(player2, 13)", "libvlc_audio_set_mute(player2, 0)"}},
      {[](VlcState& s) { return vlc_volume(s, 0.375, true); },
       {"libvlc_audio_set_volume", "libvlc_audio_set_mute"},
       {"libvlc_audio_set_volume(player2, 38)", "libvlc_audio_set_mute(player2, 1)"}},
      {[](VlcState& s) { return vlc_volume(s, 1.7, true); },
       {"libvlc_audio_set_volume", "libvlc_audio_set_mute"},
       {"libvlc_audio_set_volume(player2, 100)", "libvlc_audio_set_mute(player2, 1)"}},
      {[](VlcState& s) { return vlc_volume(s, -0.3, false); },
       {"libvlc_audio_set_volume", "libvlc_audio_set_mute"},
       {"libvlc_audio_set_volume(player2, 0)", "libvlc_audio_set_mute(player2, 0)"}},
      {[](VlcState& s) { return vlc_rate(s, 0.1f); },
       {"libvlc_media_player_set_rate"},
       {"libvlc_media_player_set_rate(player2, 0.25)"}},
      {[](VlcState& s) { return vlc_rate(s, 10); },
       {"libvlc_media_player_set_rate"},
       {"libvlc_media_player_set_rate(player2, 4)"}},
      {[](VlcState& s) { return vlc_rate(s, 1.5f); },
       {"libvlc_media_player_set_rate"},
       {"libvlc_media_player_set_rate(player2, 1.5)"}},
      {[](VlcState& s) { return vlc_audio(s, -1); },
       {"libvlc_audio_set_track"},
       {"libvlc_audio_set_track(player2, -1)"}},
      {[](VlcState& s) { return vlc_subtitle(s, 3); },
       {"libvlc_video_set_spu"},
       {"libvlc_video_set_spu(player2, 3)"}},
      {[](VlcState& s) { return vlc_fit(s, "cover", "16:9"); },
       {"libvlc_video_set_aspect_ratio", "libvlc_video_set_crop_geometry"},
       {"libvlc_video_set_aspect_ratio(player2, null)",
        "libvlc_video_set_crop_geometry(player2, \"16:9\")"}},
      {[](VlcState& s) { return vlc_fit(s, "fill", "4:3"); },
       {"libvlc_video_set_aspect_ratio", "libvlc_video_set_crop_geometry"},
       {"libvlc_video_set_crop_geometry(player2, null)",
        "libvlc_video_set_aspect_ratio(player2, \"4:3\")"}},
      {[](VlcState& s) { return vlc_fit(s, "Cover", "16:9"); },
       {"libvlc_video_set_aspect_ratio", "libvlc_video_set_crop_geometry"},
       {"libvlc_video_set_aspect_ratio(player2, null)",
        "libvlc_video_set_crop_geometry(player2, null)"}},
      {[](VlcState& s) { return vlc_fit(s, "cover", ""); },
       {"libvlc_video_set_aspect_ratio", "libvlc_video_set_crop_geometry"},
       {"libvlc_video_set_aspect_ratio(player2, null)",
        "libvlc_video_set_crop_geometry(player2, \"\")"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    calls().clear();
    loader_.lookups.clear();
    EXPECT_TRUE(cases[i].run(state_));  // the setters' refusals (-1) are not reported
    // Lookups come in a fixed order, aspect then crop, even though fill calls them the other way
    // round.
    EXPECT_THAT(loader_.lookups, ElementsAreArray(cases[i].lookups));
    EXPECT_THAT(calls(), ElementsAreArray(cases[i].calls));
  }
}

TEST_F(Player, ControlFailures) {
  open_playing();
  loader_.missing = {"libvlc_audio_set_mute"};
  // Volume also needs set_mute; with it missing, set_volume is not called either.
  EXPECT_EQ(error_of(vlc_volume(state_, 0.5, false)), "Fonction libVLC introuvable");
  EXPECT_THAT(calls(), IsEmpty());  // every lookup comes before the first call
  loader_.missing.clear();
  // The ratio has a NUL inside ("16:9\0x", six characters) and is refused before any call.
  EXPECT_EQ(error_of(vlc_fit(state_, "cover", std::string("16:9\0x", 6))), "Format invalide");
  EXPECT_THAT(calls(), IsEmpty());
  ASSERT_TRUE(vlc_close(app(), state_));
  state_.stops.wait_idle();
  calls().clear();
  loader_.lookups.clear();
  // With the engine but no player: looked up, checked, nothing called.
  EXPECT_TRUE(vlc_pause(state_, true));
  // A lone NUL is refused even though no player would be touched.
  EXPECT_EQ(error_of(vlc_fit(state_, "fill", std::string("\0", 1))), "Format invalide");
  EXPECT_THAT(loader_.lookups,
              ElementsAre("libvlc_media_player_set_pause", "libvlc_video_set_aspect_ratio",
                          "libvlc_video_set_crop_geometry"));
  EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(Player, NeutralReadingsWithoutAPlayer) {
  const char* status = R"({"state":5,"time":0.0,"length":0.0,"vout":false})";
  const char* tracks = R"({"audio":[],"subtitles":[]})";
  const char* stats =
      R"({"read_bytes":0,"input_kbps":0.0,"demux_bytes":0,"demux_kbps":0.0,"corrupted":0,)"
      R"("discontinuities":0,"decoded_video":0,"decoded_audio":0,"displayed":0,)"
      R"("lost_pictures":0,"played_audio":0,"lost_audio":0,"width":0,"height":0,"fps":0.0,)"
      R"("video_codec":"","video_kbps":0.0,"audio_codec":"","channels":0,"sample_rate":0})";
  for (int round = 0; round < 2; ++round) {  // no engine, then an engine without a player
    SCOPED_TRACE(round);
    EXPECT_EQ(host::write_json(to_json(*vlc_status(state_))), status);
    EXPECT_EQ(host::write_json(to_json(*vlc_tracks(state_))), tracks);
    EXPECT_EQ(host::write_json(to_json(*vlc_stats(state_))), stats);
    // No reading looks a function up without a player, even in the second round, where the engine
    // exists.
    EXPECT_THAT(loader_.lookups, IsEmpty());
    // Opening and closing leaves the engine with no player for the second round; the lookups they
    // made are then cleared.
    ASSERT_TRUE(open());
    ASSERT_TRUE(vlc_close(app(), state_));
    loader_.lookups.clear();
  }
  // A player without media: the neutral statistics, after the eight lookups.
  state_.stops.wait_idle();
  fake_vlc_reset();
  open_playing();
  script().no_media = true;
  EXPECT_EQ(host::write_json(to_json(*vlc_stats(state_))), stats);
  // All eight functions the statistics use are looked up before get_media finds no media.
  EXPECT_EQ(loader_.lookups.size(), 8u);
  EXPECT_THAT(calls(), ElementsAre("libvlc_media_player_get_media(player2)"));
}

TEST_F(Player, Status) {
  open_playing();
  script().state = libvlc_Playing;
  script().time = 1500;
  script().length = 3600000;
  script().vout = 2;
  // Time and length come in milliseconds and are read as seconds (1500 gives 1.5, 3600000 gives
  // 3600.0). The state is libVLC's own number, 3 for libvlc_Playing, and any nonzero vout count
  // reads as true.
  EXPECT_EQ(host::write_json(to_json(*vlc_status(state_))),
            R"({"state":3,"time":1.5,"length":3600.0,"vout":true})");
  EXPECT_THAT(loader_.lookups,
              ElementsAre("libvlc_media_player_get_state", "libvlc_media_player_get_time",
                          "libvlc_media_player_get_length", "libvlc_media_player_has_vout"));
  EXPECT_THAT(calls(), ElementsAre("libvlc_media_player_get_state(player2)",
                                   "libvlc_media_player_get_time(player2)",
                                   "libvlc_media_player_get_length(player2)",
                                   "libvlc_media_player_has_vout(player2)"));
  script().state = libvlc_Ended;
  script().time = -1;
  script().length = -1;
  script().vout = 0;
  // Times of -1 read as 0, and libvlc_Ended is 6.
  EXPECT_EQ(host::write_json(to_json(*vlc_status(state_))),
            R"({"state":6,"time":0.0,"length":0.0,"vout":false})");
  calls().clear();
  loader_.missing = {"libvlc_media_player_has_vout"};
  // All four functions are looked up before the first call, so a missing one leaves nothing
  // called.
  EXPECT_EQ(vlc_status(state_).error(), "Fonction libVLC introuvable");
  EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(Player, Tracks) {
  open_playing();
  script().tracks = {
      {.type = libvlc_track_video, .id = 0, .codec = fourcc("h264")},
      {.type = libvlc_track_audio,
       .id = 1,
       .codec = fourcc("mp4a"),
       .language = " fra ",
       .description = "Français"},
      {.type = libvlc_track_audio, .id = 2, .codec = fourcc("a52 "), .language = "eng"},
      {.type = libvlc_track_text,
       .id = 1,
       .codec = fourcc("subt"),
       .language = "fre",
       .description = "Sous-titres"},
      {.type = libvlc_track_text, .id = 4, .codec = 0},
  };
  script().audio = {{-1, "Désactiver"}, {1, "Piste 1"}, {2, "Piste 2"}};
  script().audio_current = 2;
  script().spu = {{-1, "Désactiver"}, {1, "Piste 1"}, {4, "x"}, {7, "not in the media"}};
  script().spu_current = -1;
  // Entries come from the description lists minus the "off" entry (-1). The name is the media
  // track's description, not the list's text, and the language is trimmed (" fra " gives "fra").
  // The codec is written as its four bytes with trailing spaces dropped ("a52 " gives "a52"), so a
  // codec of 0 gives four NULs. Active follows the current track. An id missing from the media
  // gets empty texts, and the video track is left out.
  EXPECT_EQ(
      host::write_json(to_json(*vlc_tracks(state_))),
      R"({"audio":[{"id":1,"name":"Français","lang":"fra","codec":"mp4a","active":false},)"
      R"({"id":2,"name":"","lang":"eng","codec":"a52","active":true}],)"
      R"("subtitles":[{"id":1,"name":"Sous-titres","lang":"fre","codec":"subt","active":false},)"
      R"({"id":4,"name":"","lang":"","codec":"\u0000\u0000\u0000\u0000","active":false},)"
      R"({"id":7,"name":"","lang":"","codec":"","active":false}]})");
  // Ids are matched within their track type: audio 1 and subtitle 1 are different tracks.
  EXPECT_THAT(
      loader_.lookups,
      ElementsAre("libvlc_media_player_get_media", "libvlc_media_release",
                  "libvlc_media_tracks_get", "libvlc_media_tracks_release",
                  "libvlc_audio_get_track_description", "libvlc_audio_get_track",
                  "libvlc_track_description_list_release", "libvlc_video_get_spu_description",
                  "libvlc_video_get_spu", "libvlc_track_description_list_release"));
  // The media part is finished, with tracks and media released, before either list is read; each
  // list's current track is read before the list itself.
  EXPECT_THAT(
      calls(),
      ElementsAre("libvlc_media_player_get_media(player2)", "libvlc_media_tracks_get(media3)",
                  "libvlc_media_tracks_release(5)", "libvlc_media_release(media3)",
                  "libvlc_audio_get_track(player2)", "libvlc_audio_get_track_description(player2)",
                  "libvlc_track_description_list_release()", "libvlc_video_get_spu(player2)",
                  "libvlc_video_get_spu_description(player2)",
                  "libvlc_track_description_list_release()"));
  // No description list or track array is left alive.
  EXPECT_EQ(fake_vlc_state()->live_lists, 0);
  EXPECT_EQ(fake_vlc_state()->live_track_arrays, 0);

  // No media: the lists are still read, with empty texts; a list of only "off" is empty.
  script().no_media = true;
  script().audio = {{-1, "Désactiver"}};
  // Subtitle ids 1, 4 and 7 still appear, with empty texts, since no media track can be matched.
  EXPECT_EQ(host::write_json(to_json(*vlc_tracks(state_))),
            R"({"audio":[],"subtitles":[{"id":1,"name":"","lang":"","codec":"","active":false},)"
            R"({"id":4,"name":"","lang":"","codec":"","active":false},)"
            R"({"id":7,"name":"","lang":"","codec":"","active":false}]})");

  // A failed lookup in the subtitle list comes after the media has been released.
  script().no_media = false;
  loader_.missing = {"libvlc_video_get_spu"};
  EXPECT_EQ(vlc_tracks(state_).error(), "Fonction libVLC introuvable");
  // Media and lists are both back to 0 even though the reading failed.
  EXPECT_EQ(fake_vlc_state()->live_media, 0);
  EXPECT_EQ(fake_vlc_state()->live_lists, 0);
}

TEST_F(Player, Statistics) {
  open_playing();
  libvlc_media_stats_t& s = script().stats;
  s.i_read_bytes = 1000;
  s.f_input_bitrate = 0.125f;
  s.i_demux_read_bytes = 900;
  s.f_demux_bitrate = 0.3f;
  s.i_demux_corrupted = 2;
  s.i_demux_discontinuity = 1;
  s.i_decoded_video = 50;
  s.i_decoded_audio = 60;
  s.i_displayed_pictures = 49;
  s.i_lost_pictures = 1;
  s.i_played_abuffers = 58;
  s.i_lost_abuffers = 2;
  script().tracks = {
      {.type = libvlc_track_video,
       .id = 0,
       .codec = fourcc("    "),
       .width = 320,
       .height = 240,
       .frame_rate_num = 25,
       .frame_rate_den = 1},
      {.type = libvlc_track_video,
       .id = 1,
       .codec = fourcc("h264"),
       .bitrate = 2500000,
       .width = 1280,
       .height = 720,
       .frame_rate_num = 30000,
       .frame_rate_den = 0},
      {.type = libvlc_track_audio, .id = 2, .codec = fourcc("mp4a"), .channels = 2, .rate = 48000},
      {.type = libvlc_track_audio, .id = 3, .codec = fourcc("a52 "), .channels = 6, .rate = 44100},
      {.type = libvlc_track_text, .id = 4, .codec = fourcc("subt")},
  };
  script().video_current = -1;
  script().audio_current = 3;
  // input_kbps is 0.125 × 8000 = 1000. demux_kbps is 0.3f × 8000 = 2400.0000953674316, since the
  // float's error is carried into the double. video_kbps is the bitrate over 1000 (2500000 gives
  // 2500.0), and the audio values come from the current audio track, 3.
  EXPECT_EQ(host::write_json(to_json(*vlc_stats(state_))),
            R"({"read_bytes":1000,"input_kbps":1000.0,"demux_bytes":900,)"
            R"("demux_kbps":2400.0000953674316,"corrupted":2,"discontinuities":1,)"
            R"("decoded_video":50,"decoded_audio":60,"displayed":49,"lost_pictures":1,)"
            R"("played_audio":58,"lost_audio":2,"width":1280,"height":720,"fps":25.0,)"
            R"("video_codec":"h264","video_kbps":2500.0,"audio_codec":"a52","channels":6,)"
            R"("sample_rate":44100})");
  EXPECT_THAT(loader_.lookups, ElementsAre("libvlc_media_player_get_media", "libvlc_media_release",
                                           "libvlc_media_get_stats", "libvlc_media_tracks_get",
                                           "libvlc_media_tracks_release", "libvlc_video_get_track",
                                           "libvlc_audio_get_track", "libvlc_video_get_size"));
  // The statistics are read before the tracks, and get_size is called after the media has been
  // released.
  EXPECT_THAT(
      calls(),
      ElementsAre("libvlc_media_player_get_media(player2)", "libvlc_media_get_stats(media3)",
                  "libvlc_video_get_track(player2)", "libvlc_audio_get_track(player2)",
                  "libvlc_media_tracks_get(media3)", "libvlc_media_tracks_release(5)",
                  "libvlc_media_release(media3)", "libvlc_video_get_size(player2, 0)"));

  // The video output's size wins; statistics not available leave the counters at 0.
  script().stats_available = false;
  script().size_result = 0;
  script().vout_width = 1920;
  script().vout_height = 1080;
  // 30000/1001 gives 29.97002997002997 frames per second for the current video track, 1.
  script().tracks[1].frame_rate_den = 1001;
  script().video_current = 1;
  VlcStats second = *vlc_stats(state_);
  EXPECT_EQ(second.read_bytes, 0);
  EXPECT_EQ(second.demux_kbps, 0.0);
  EXPECT_EQ(second.width, 1920u);
  EXPECT_EQ(second.height, 1080u);
  EXPECT_EQ(host::write_json(second.fps), "29.97002997002997");

  loader_.missing = {"libvlc_video_get_size"};
  calls().clear();
  // get_size is looked up with the rest, before any call, so nothing is called.
  EXPECT_EQ(vlc_stats(state_).error(), "Fonction libVLC introuvable");
  EXPECT_THAT(calls(), IsEmpty());
}

// libVLC's 32-bit counters, read as unsigned and carried past each wrap; a new player starts
// from zero.
TEST_F(Player, StatisticsCountPastTheWrapsOfLibVlcsCounters) {
  constexpr int64_t k32 = int64_t{1} << 32;
  // Each raw value is libVLC's int read as unsigned, and a reading below the last one counts one
  // more wrap. -1 is 2^32 - 1, and 100 after it is 2^32 + 100. The same 100 again adds nothing. -5
  // is 4294967291 unsigned, above 2000000000, so there is no wrap. 7 after it is the second wrap.
  struct Reading {
    int raw;
    int64_t count;
  } readings[] = {
      {1'865'274'009, 1'865'274'009},
      {-1'992'707'431, 2'302'259'865},  // past 2^31: negative as libVLC's int
      {-1, k32 - 1},
      {100, k32 + 100},  // past 2^32
      {100, k32 + 100},
      {2'000'000'000, k32 + 2'000'000'000},
      {-5, 2 * k32 - 5},
      {7, 2 * k32 + 7},
  };
  open_playing();
  // Both counters get the same raw values and are carried separately; demux_bytes, never set,
  // stays 0.
  for (const Reading& r : readings) {
    script().stats.i_read_bytes = r.raw;
    script().stats.i_decoded_video = r.raw;
    VlcStats stats = *vlc_stats(state_);
    EXPECT_EQ(stats.read_bytes, r.count) << r.raw;
    EXPECT_EQ(stats.decoded_video, r.count) << r.raw;
    EXPECT_EQ(stats.demux_bytes, 0);
  }
  // The new player starts its count afresh: 5 reads as 5, not as a value past the earlier wraps.
  ASSERT_TRUE(open());
  script().stats.i_read_bytes = 5;
  EXPECT_EQ(vlc_stats(state_)->read_bytes, 5);
}

TEST_F(Player, APoisonedStateFailsEveryCommandButRect) {
  try {
    // The guard is alive while the exception leaves the block, which leaves the engine lock
    // poisoned.
    auto guard = state_.engine.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  // From then on, every command that needs the engine fails with this text.
  const std::string text = "Moteur VLC indisponible";
  EXPECT_EQ(error_of(open()), text);
  EXPECT_EQ(error_of(vlc_close(app(), state_)), text);
  EXPECT_EQ(error_of(vlc_pause(state_, true)), text);
  EXPECT_EQ(error_of(vlc_fit(state_, "", "")), text);
  EXPECT_EQ(vlc_status(state_).error(), text);
  EXPECT_EQ(vlc_tracks(state_).error(), text);
  EXPECT_EQ(vlc_stats(state_).error(), text);
  // vlc_rect is not given the player state, so the poisoned lock cannot reach it.
  EXPECT_TRUE(vlc_rect(app(), {0, 0, 4, 4}));
}

// A holder of the surface's lock that leaves by an exception makes the surface unusable for good:
// the commands that place it answer the same text from then on.
TEST_F(Player, ASurfaceHolderThatThrowsMakesTheSurfaceUnavailable) {
  // app() runs first so the shared app exists before the surface is reset; the reset gives this
  // test a surface of its own.
  app();
  reset_video_surface_for_testing();
  ASSERT_TRUE(vlc_rect(app(), {0, 0, 10, 10}));
  // The layer now throws from place while the surface's lock is held.
  layer().throw_on_place = true;
  EXPECT_EQ(error_of(vlc_rect(app(), {0, 0, 10, 10})), "Surface VLC indisponible");
  layer().throw_on_place = false;
  layer().events.clear();
  // Clearing the flag does not bring the surface back.
  EXPECT_EQ(error_of(vlc_rect(app(), {0, 0, 10, 10})), "Surface VLC indisponible");
  EXPECT_EQ(error_of(vlc_close(app(), state_)), "Surface VLC indisponible");
  EXPECT_EQ(error_of(open()), "Surface VLC indisponible");
  // None of these calls reached the layer, and open failed before making the engine.
  EXPECT_THAT(layer().events, IsEmpty());
  EXPECT_FALSE(has_engine());
  // Resets at the end so later tests, which share the app, get a working surface again.
  reset_video_surface_for_testing();
}

}  // namespace
}  // namespace vlc
