// Native video under the page, with the real libVLC: a clip made with ffmpeg and served by the
// stand-in site (with Range requests) is opened, watched on the screen through a transparent area
// of the page and not under an opaque one, controlled, moved and closed; then rough input, and
// addresses that are no network stream's, and redirects to them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/fixtures/drip_server.h"
#include "tests/fixtures/peak_memory.h"

namespace tivenza::e2e {
namespace {

using nlohmann::json;

// The clip's solid colour area: magenta, in the middle half of a 640 × 360 moving test pattern.
constexpr Rgb kMagenta{255, 0, 255};
// What the screen shows where neither the page nor the video covers it. The test samples it at
// (50, 50), above and to the left of the page's video area at (100, 100), and at spots the video
// has left after a move or a close.
constexpr Rgb kBackground{7, 8, 12};
// Two of the pattern's bars at the left, in the clip's columns 0-106 and 107-213.
constexpr Rgb kRed{255, 0, 0};
// Green fills clip columns 107-213. The cover and fill samples tell the fits apart by whether a
// given screen point lands in the red bar or the green one.
constexpr Rgb kGreen{0, 255, 0};
// The bars a fit leaves beside the picture when the picture no longer fills the video area's
// width.
constexpr Rgb kBlack{0, 0, 0};

// Points of the screen and the colour each must show.
using Samples = std::vector<std::pair<std::pair<int, int>, Rgb>>;

// Clips made once per test program: Matroska with H.264, two AAC tracks (French, English) and a
// text subtitle track; MPEG-TS with H.264 and one AAC track. Their folder goes with them.
struct Clips {
  // `dir` is the folder made by mkdtemp, and both clips live inside it. It stays empty when that
  // folder could not be made.
  std::filesystem::path dir, mkv, ts;
  // Empty when every step succeeded, otherwise the first failure's text. VideoTest::SetUp asserts
  // that it is empty.
  std::string error;
  Clips() = default;
  Clips(const Clips&) = delete;
  Clips& operator=(const Clips&) = delete;
  // Removes the folder together with both clips and subs.srt. The error_code overload of
  // remove_all reports failures instead of throwing, which matters inside a destructor.
  ~Clips() {
    std::error_code ignored;
    // An empty `dir` means mkdtemp failed, so there is nothing to remove.
    if (!dir.empty())
      std::filesystem::remove_all(dir, ignored);
  }
};

// Never returns null. On a failure the returned Clips carries the error text, and any files
// already made are still removed with the folder.
std::unique_ptr<Clips> make_clips() {
  auto clips = std::make_unique<Clips>();
  Clips& made = *clips;
  // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array and
  // not a string literal.
  char pattern[] = "/tmp/tivenza-clips-XXXXXX";
  if (!::mkdtemp(pattern)) {
    made.error = std::string("cannot make a folder for the clips: ") + std::strerror(errno);
    return clips;
  }
  // Set before anything else can fail, so the destructor removes the folder on every later path.
  made.dir = pattern;
  made.mkv = made.dir / "clip.mkv";
  made.ts = made.dir / "clip.ts";
  // One cue from 0 s to 1 min covers the whole 60 s clip, so a subtitle is always current.
  std::ofstream(made.dir / "subs.srt") << "1\n00:00:00,000 --> 00:01:00,000\nSous-titre\n";
  auto ffmpeg = find_program("ffmpeg");
  if (!ffmpeg) {
    made.error = ffmpeg.error();
    return clips;
  }
  // Inputs 0, 1 and 2 are lavfi sources: the 640 × 360 pattern at 25 fps, a 440 Hz tone and a 660
  // Hz tone, each lasting 60 s. In the Matroska command, subs.srt becomes input 3.
  const std::vector<std::string> video = {
      "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=60",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
      "-f", "lavfi", "-i", "sine=frequency=660:duration=60"};
  // Box at x 160, y 90, size 320 × 180 inside the 640 × 360 frame, which is its middle half. It
  // spans columns 160-480 and rows 90-270, and is drawn over the pattern's bars.
  const std::string box = "[0:v]drawbox=x=160:y=90:w=320:h=180:color=0xFF00FF:t=fill[v]";
  const std::string subs = (made.dir / "subs.srt").string();
  // -g 25 at 25 frames per second puts a keyframe every second.
  const std::vector<std::string> encode = {"-c:v",     "libx264", "-preset", "ultrafast",
                                           "-pix_fmt", "yuv420p", "-g",      "25",
                                           "-c:a",     "aac",     "-b:a",    "48k"};
  // Every command starts with `-loglevel error`, so ffmpeg's stderr holds only errors, and that
  // text becomes Clips::error. `-y` overwrites without asking.
  auto command = [&](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> argv = {ffmpeg->string(), "-loglevel", "error", "-y"};
    for (const auto& part : parts)
      argv.insert(argv.end(), part.begin(), part.end());
    return argv;
  };
  // Stream order sets the track order the test later checks. The filtered video comes first, then
  // 1:a as audio 0 (French), 2:a as audio 1 (English), then the subtitles from input 3, written as
  // SRT.
  const std::vector<std::string> mkv =
      command({video,
               {"-i", subs, "-filter_complex", box, "-map", "[v]", "-map", "1:a", "-map", "2:a",
                "-map", "3:s"},
               encode,
               {"-c:s", "srt", "-metadata:s:a:0", "language=fre", "-metadata:s:a:1", "language=eng",
                "-metadata:s:s:0", "language=fre", made.mkv.string()}});
  // Same video and box, but only the first tone and no subtitles, written as MPEG-TS.
  const std::vector<std::string> ts =
      command({video,
               {"-filter_complex", box, "-map", "[v]", "-map", "1:a"},
               encode,
               {"-f", "mpegts", made.ts.string()}});
  // Runs the Matroska command, then the TS command, with five minutes each. It stops at the first
  // failure, keeping ffmpeg's stderr, or the launcher's error when ffmpeg did not run.
  for (const auto& argv : {mkv, ts}) {
    auto ran = run_command(argv, {}, std::chrono::minutes(5));
    if (!ran || ran->status != 0) {
      made.error = ran ? ran->err : ran.error();
      return clips;
    }
  }
  return clips;
}

// The function-local static is built on the first call only, so ffmpeg runs once per test program.
// Every later test sees the same clips or the same error. The folder is removed at program exit.
const Clips& clips() {
  static const std::unique_ptr<Clips> made = make_clips();
  return *made;
}

// Reads the whole file as bytes, so the binary clips come through unchanged.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The site's page: a transparent video area at (100, 100), 640 × 360 CSS pixels, whose right half
// an opaque white box covers and a part of its left half a translucent black one, and the helpers
// of its scripts. Each step reports, then waits for the test's go-ahead.
constexpr const char* kPlayerPageHead = R"(<!doctype html>
<style>
  html, body { margin: 0; background: transparent; }
  #video { position: absolute; left: 100px; top: 100px; width: 640px; height: 360px; }
  #cover { position: absolute; left: 420px; top: 100px; width: 320px; height: 360px;
           background: #fff; }
  #shade { position: absolute; left: 260px; top: 300px; width: 100px; height: 60px;
           background: rgba(0, 0, 0, 0.5); }
</style>
<div id="video"></div><div id="cover"></div><div id="shade"></div>
<script src="/report.js"></script>
<script>
const call = (cmd, args = {}) => window.__TIVENZA_IPC__.invoke(cmd, args).then(
    (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
const pause = () => new Promise((r) => setTimeout(r, 100));
// Calls cmd until its value passes test (bounded), and gives the last answer.
async function until(cmd, test) {
  const end = Date.now() + 60000;
  let last;
  do {
    last = await call(cmd);
    if (last.ok && test(last.value)) return last;
    await pause();
  } while (Date.now() < end);
  return last;
}
async function step(name, data) {
  await report({step: name, ...data});
  await fetch("/go?step=" + name);
}
const rect = () => {
  const r = document.getElementById("video").getBoundingClientRect(), s = devicePixelRatio;
  return {x: Math.round(r.left * s), y: Math.round(r.top * s),
          width: Math.round(r.width * s), height: Math.round(r.height * s)};
};
const playing = (s) => s.state === 3 && s.vout;
// Opens url over the video area and waits until it plays: the open's answer and the last status.
async function play(url, audioLang) {
  const open = await call("vlc_open", {url, start: 0, audioLang, ...rect()});
  return [open, await until("vlc_status", playing)];
}
)";

// Appended to kPlayerPageHead. CLIP_MKV and CLIP_TS are replaced with quoted URLs before serving.
// The page stops at the steps playing, cover, fill, moved, closed and rough, each until the test
// calls go() with that name. The `contain` answer is reported only with the moved step.
constexpr const char* kPlayerPage = R"(
(async () => {
  const [open, status] = await play(CLIP_MKV, "eng");
  const stats1 = await until("vlc_stats", (s) => s.decoded_video > 0 && s.width > 0);
  const stats2 = await until("vlc_stats", (s) => s.decoded_video > stats1.value.decoded_video);
  const tracks = await until("vlc_tracks", (t) => t.audio.length === 2 && t.subtitles.length);
  await step("playing", {open, status, stats1, stats2, tracks});
  const cover = await call("vlc_fit", {fit: "cover", ratio: "1:1"});
  await step("cover", {cover});
  const fill = await call("vlc_fit", {fit: "fill", ratio: "4:3"});
  await step("fill", {fill});
  const contain = await call("vlc_fit", {fit: "contain", ratio: ""});

  const paused = await call("vlc_pause", {pause: true});
  const pausedStatus = await until("vlc_status", (s) => s.state === 4);
  const seek = await call("vlc_seek", {time: 40});
  const seekedStatus = await until("vlc_status", (s) => s.time >= 39);
  const french = tracks.value.audio.find((t) => t.lang === "fre");
  const audio = await call("vlc_audio", {id: french ? french.id : -1});
  const switched = await until("vlc_tracks", (t) => t.audio.some((a) => a.lang === "fre" && a.active));
  const moved = await call("vlc_rect", {x: 800, y: 520, width: 320, height: 180});
  await step("moved", {contain, paused, pausedStatus, seek, seekedStatus, audio, switched, moved});

  const resumed = await call("vlc_pause", {pause: false});
  const resumedStatus = await until("vlc_status", (s) => s.state === 3);
  const close = await call("vlc_close");
  const closedStatus = await call("vlc_status");
  await step("closed", {resumed, resumedStatus, close, closedStatus});

  const rough = {};
  [rough.ts, rough.tsStatus] = await play(CLIP_TS, "");
  rough.tsStats = await until("vlc_stats", (s) => s.video_codec !== "" && s.width > 0);
  rough.seekHuge = await call("vlc_seek", {time: 1e308});
  rough.seekInfinite = await call("vlc_seek", {time: 1e999});
  rough.rateHuge = await call("vlc_rate", {rate: 1e39});
  rough.volumeHuge = await call("vlc_volume", {volume: -1e308, muted: false});
  rough.audioOutOfRange = await call("vlc_audio", {id: 2147483648});
  rough.fitNul = await call("vlc_fit", {fit: "cover", ratio: "16:9\u0000x"});
  rough.rectHuge = await call("vlc_rect", {x: -2147483648, y: 2147483647, width: 2147483647,
                                           height: -2147483648});
  rough.rectWide = await call("vlc_rect", {x: -100000, y: -100000, width: 2147483647,
                                           height: 2147483647});
  rough.nul = await call("vlc_open", {url: CLIP_TS + "\u0000.mkv", start: 0, audioLang: "",
                                      ...rect()});
  rough.afterNul = await call("vlc_status");
  rough.startHuge = await call("vlc_open", {url: CLIP_TS, start: 1e308, audioLang: "", ...rect()});
  rough.unreachable = await call("vlc_open", {url: "http://127.0.0.1:9/none.ts", start: 0,
                                              audioLang: "fr", ...rect()});
  rough.unreachableStatus = await until("vlc_status", (s) => s.state === 7 || s.state === 6);
  [rough.again, rough.againStatus] = await play(CLIP_TS, "");
  rough.close = await call("vlc_close");
  await step("rough", rough);
})();
</script>)";

class VideoTest : public ProgramTest {
 protected:
  // A skip in ProgramTest::SetUp leaves the handlers unset, which is harmless because no test body
  // runs.
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped())
      return;
    // The clips are made here, on the first test, and any later test fails at once on the same
    // error.
    ASSERT_EQ(clips().error, "") << "the clips could not be made";
    // Served whole from memory; the HTTP library answers Range requests from the body.
    for (const auto& [path, file] :
         {std::pair{"/clip.mkv", clips().mkv}, {"/clip.ts", clips().ts}}) {
      // Read once per test and shared by the handler, so each request copies from one buffer
      // instead of reading the file again.
      auto body = std::make_shared<std::string>(read_file(file));
      // The suffix picks the MIME type, so /clip.ts is served as video/mp2t and /clip.mkv as
      // video/x-matroska.
      const char* type = std::string(path).ends_with(".ts") ? "video/mp2t" : "video/x-matroska";
      site().on_get(path, [body, type](const httplib::Request&, httplib::Response& res) {
        res.set_content(*body, type);
      });
    }
    // Runs on the site's request thread and holds the page's fetch until go() has released this
    // step or three minutes pass. It answers in both cases. `released_` is never cleared within a
    // test, so a step released before its request arrives passes at once.
    site().on_get("/go", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(go_mutex_);
      go_changed_.wait_for(lock, std::chrono::minutes(3),
                           [&] { return released_.count(req.get_param_value("step")); });
      res.set_content("go", "text/plain");
    });
    // Every status request gets the same signed-in answer.
    site().on_post("/api/status.php", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"session":"ok"})", "application/json");
    });
  }

  // Inserts under the lock before notifying, so a handler that checks its predicate concurrently
  // cannot miss the step. notify_all wakes every waiting handler to check again.
  void go(const std::string& step) {
    std::lock_guard lock(go_mutex_);
    released_.insert(step);
    go_changed_.notify_all();
  }

  // The page, signed in already, and the program on it.
  host::Result<ProgramRun> launch_on_player_page(const char* scenario = kPlayerPage,
                                                 ProgramRun::Options options = {}) {
    std::string page = std::string(kPlayerPageHead) + scenario;
    // Replaces only the first occurrence, so the loops below repeat until none is left.
    auto replace = [&](const std::string& from, const std::string& to) {
      page.replace(page.find(from), from.size(), to);
    };
    while (page.find("CLIP_MKV") != std::string::npos)
      replace("CLIP_MKV", json(site().url("/clip.mkv")).dump());
    while (page.find("CLIP_TS") != std::string::npos)
      replace("CLIP_TS", json(site().url("/clip.ts")).dump());
    // The page the program opens.
    site().add_page("/open.php", page);
    // Fresh folders per launch. The session file written below lets the program start already
    // signed in.
    auto folders = Folders::create();
    if (!folders)
      return host::unexpected(folders.error());
    std::filesystem::path dir = (*folders)->data() / "com.tivenza.desktop";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "session.json") << R"({"user_id":7,"sid":"0123abcd","username":"ana"})";
    options.folders = *folders;
    return launch_program(std::move(options));
  }

  // The first report whose "step" equals `step`, waited for up to three minutes. An empty result
  // means no report arrived in that time.
  std::optional<json> report_of(const std::string& step) {
    return site().wait_report([&](const json& r) { return r["step"] == step; },
                              std::chrono::minutes(3));
  }

  // Screenshots until every sample shows its colour (the picture is what is waited for).
  ::testing::AssertionResult screen_shows(const std::string& name, const Samples& samples) {
    // The readout of the latest failing screenshot, used in the failure message.
    std::string last;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int shot = 0;
    // do/while takes at least one screenshot even when the deadline has already passed.
    do {
      // Alternates between the suffixes -0 and -1, so each name keeps at most two files on disk,
      // one of them the latest.
      auto path = shot_path(name + "-" + std::to_string(shot++ % 2) + ".png");
      if (auto taken = display().screenshot(path); !taken)
        return ::testing::AssertionFailure() << taken.error();
      auto image = load_png(path);
      if (!image)
        return ::testing::AssertionFailure() << image.error();
      bool all = true;
      std::ostringstream seen;
      for (const auto& [at, colour] : samples) {
        Rgb p = image->at(at.first, at.second);
        seen << "(" << at.first << "," << at.second << ")=" << p << " ";
        // Every sample must be within a tolerance of 40 of its colour in the same shot. A single
        // mismatch retries the whole set.
        all = all && p.close_to(colour, 40);
      }
      if (all)
        return ::testing::AssertionSuccess();
      last = seen.str();
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << name << ": the screen showed " << last;
  }

  // Shared between the site's handler threads and the test thread.
  std::mutex go_mutex_;
  std::condition_variable go_changed_;
  std::set<std::string> released_;
};

// The shape the page's `call` gives a resolved command, so `ok(nullptr)` is a success whose value
// is null.
json ok(const json& value) {
  return json{{"ok", true}, {"value", value}};
}

// Drives kPlayerPage step by step. Each report is checked, the screen is compared, and only then
// does go() let the page continue.
TEST_F(VideoTest, PlaysUnderThePageAndAnswersRoughInput) {
  auto run = launch_on_player_page();
  ASSERT_TRUE(run) << run.error();

  auto playing = report_of("playing");
  ASSERT_TRUE(playing) << "no report; stderr:\n" << run->stderr_text();
  // A successful open answers with null.
  EXPECT_EQ((*playing)["open"], ok(nullptr));
  EXPECT_EQ((*playing)["status"]["value"]["state"], 3) << *playing;
  EXPECT_EQ((*playing)["status"]["value"]["vout"], true);
  const json& stats = (*playing)["stats2"]["value"];
  EXPECT_EQ(stats["width"], 640) << stats;
  EXPECT_EQ(stats["height"], 360);
  // 25 frames per second, from the pattern's rate=25.
  EXPECT_EQ(stats["fps"], 25.0);
  EXPECT_EQ(stats["video_codec"], "h264");
  // The decoded count grew between two reads, so frames keep arriving.
  EXPECT_GT(stats["decoded_video"], (*playing)["stats1"]["value"]["decoded_video"]);
  EXPECT_EQ(stats["audio_codec"], "mp4a");
  const json& tracks = (*playing)["tracks"]["value"];
  ASSERT_EQ(tracks["audio"].size(), 2u) << tracks;
  // The order follows the ffmpeg mapping: input 1:a, French, first, then 2:a, English.
  EXPECT_EQ(tracks["audio"][0]["lang"], "fre");
  EXPECT_EQ(tracks["audio"][1]["lang"], "eng");
  EXPECT_EQ(tracks["audio"][0]["codec"], "mp4a");
  // The open asked for audioLang "eng", which selected the second track.
  EXPECT_EQ(tracks["audio"][1]["active"], true);  // audioLang "eng"
  ASSERT_EQ(tracks["subtitles"].size(), 1u);
  EXPECT_EQ(tracks["subtitles"][0]["lang"], "fre");
  EXPECT_EQ(tracks["subtitles"][0]["codec"], "subt");

  // While frames arrive, the colour area shows through the transparent part of the video area,
  // blended under the translucent box, hidden under the opaque one.
  EXPECT_TRUE(screen_shows("playing", {{{300, 280}, kMagenta},
                                       {{310, 330}, Rgb{128, 0, 128}},
                                       {{600, 280}, Rgb{255, 255, 255}},
                                       {{50, 50}, kBackground}}));
  // Samples at a device pixel ratio of 1. The video area spans x 100-740 and y 100-460, so the
  // clip's magenta box lands at x 260-580 and y 190-370. (300, 280) is bare magenta. (310, 330) is
  // under the 50% black shade at x 260-360, y 300-360, giving about (128, 0, 128). (600, 280) is
  // under the white cover, which starts at x 420.
  go("playing");

  // The fits a page asks for show: the picture's centred square (bars beside it), then the whole
  // picture at 4:3, narrower.
  const std::pair<std::string, Samples> fits[] = {
      {"cover", {{{150, 280}, kBlack}, {{250, 280}, kGreen}, {{300, 280}, kMagenta}}},
      {"fill", {{{150, 280}, kBlack}, {{250, 280}, kRed}, {{310, 280}, kMagenta}}}};
  // Fill at 4:3 makes the picture 480 × 360, centred at x 180-660. Screen x 250 is clip column
  // (250 − 180) × 640/480 ≈ 93, in red. x 310 is column ≈ 173, in the magenta box. Cover at 1:1
  // shows a 360 × 360 square at x 240-600, showing clip columns 140-500. x 250 is column 150, in
  // green, and x 300 is column 200, in magenta.
  for (const auto& [name, samples] : fits) {
    auto fitted = report_of(name);
    ASSERT_TRUE(fitted) << run->stderr_text();
    EXPECT_EQ((*fitted)[name], ok(nullptr));
    EXPECT_TRUE(screen_shows(name, samples));
    go(name);
  }

  auto moved = report_of("moved");
  ASSERT_TRUE(moved) << run->stderr_text();
  EXPECT_EQ((*moved)["contain"], ok(nullptr));
  EXPECT_EQ((*moved)["paused"], ok(nullptr));
  // The state reported while paused.
  EXPECT_EQ((*moved)["pausedStatus"]["value"]["state"], 4) << *moved;
  // The seek asked for 40 s, and the page waited until the time reached 39 s before reporting.
  EXPECT_GE((*moved)["seekedStatus"]["value"]["time"], 39.0) << *moved;
  EXPECT_EQ((*moved)["audio"], ok(nullptr));
  EXPECT_EQ((*moved)["switched"]["ok"], true);
  // After the switch, only the French track is active.
  for (const json& t : (*moved)["switched"]["value"]["audio"])
    EXPECT_EQ(t["active"], t["lang"] == "fre") << t;
  EXPECT_EQ((*moved)["moved"], ok(nullptr));
  // The area moved to x 800-1120, y 520-700. Its middle half, x 880-1040 and y 565-655, holds
  // magenta at the centre (960, 610). The old spot (300, 280) now shows the background.
  EXPECT_TRUE(screen_shows("moved", {{{960, 610}, kMagenta}, {{300, 280}, kBackground}}));
  go("moved");

  auto closed = report_of("closed");
  ASSERT_TRUE(closed) << run->stderr_text();
  EXPECT_EQ((*closed)["resumedStatus"]["value"]["state"], 3) << *closed;
  EXPECT_EQ((*closed)["close"], ok(nullptr));
  // After a close, the status is the stopped state with zero time and length and no video output.
  EXPECT_EQ((*closed)["closedStatus"]["value"],
            json::parse(R"({"state":5,"time":0.0,"length":0.0,"vout":false})"));
  EXPECT_TRUE(screen_shows("closed", {{{960, 610}, kBackground}, {{300, 280}, kBackground}}));
  go("closed");

  auto rough = report_of("rough");
  ASSERT_TRUE(rough) << run->stderr_text();
  const json& r = *rough;
  EXPECT_EQ(r["ts"], ok(nullptr));
  EXPECT_EQ(r["tsStatus"]["value"]["state"], 3) << r;
  EXPECT_EQ(r["tsStats"]["value"]["video_codec"], "h264");
  EXPECT_EQ(r["tsStats"]["value"]["width"], 640);
  // These extreme or out-of-range values, and an unreachable address, are all answered with
  // success, and the player keeps working afterwards.
  for (const char* key : {"seekHuge", "rateHuge", "volumeHuge", "rectHuge", "rectWide", "startHuge",
                          "unreachable", "again", "close"})
    EXPECT_EQ(r[key], ok(nullptr)) << key;
  // Numbers that the readers refuse are answered by the dispatcher, naming the key.
  EXPECT_EQ(r["audioOutOfRange"]["ok"], false);
  // 2147483648 is 2^31, one above the largest 32-bit signed integer.
  EXPECT_NE(r["audioOutOfRange"]["error"].get<std::string>().find("id"), std::string::npos);
  // A ratio holding a NUL character is refused as a format.
  EXPECT_EQ(r["fitNul"], (json{{"ok", false}, {"error", "Format invalide"}}));
  EXPECT_EQ(r["nul"], (json{{"ok", false}, {"error", "Adresse invalide"}}));
  EXPECT_EQ(r["afterNul"]["value"]["state"], 5);  // the earlier player was stopped first
  // Only the call is checked. The page waited up to 60 s for state 6 or 7 after opening a closed
  // port.
  EXPECT_TRUE(r["unreachableStatus"]["ok"]);
  // A new open plays after the failed one.
  EXPECT_EQ(r["againStatus"]["value"]["state"], 3) << r;
  go("rough");
  // A zero wait with no status means the process is still alive.
  EXPECT_FALSE(run->wait_exit(std::chrono::milliseconds(0)));  // still running
}

// Each address is opened, its statistics read, and the player closed.
constexpr const char* kAddressesPage = R"(
(async () => {
  const refused = {};
  for (const url of ["", "/live/42.ts", "file:///etc/passwd", "screen://", "v4l2://"]) {
    const open = await call("vlc_open", {url, start: 0, audioLang: "", ...rect()});
    const stats = await call("vlc_stats");
    const close = await call("vlc_close");
    refused[url] = {open, read: stats.value.read_bytes, close};
  }
  const silent = await call("vlc_open", {url: "http://127.0.0.1:9/none.ts", start: 0,
                                         audioLang: "", ...rect()});
  const [ts, tsStatus] = await play(CLIP_TS, "");
  const close = await call("vlc_close");
  await report({step: "addresses", refused, silent, ts, tsStatus, close});
})();
</script>)";

// The five refused addresses are an empty one, a relative path, a local file, a screen capture and
// a capture device.
TEST_F(VideoTest, OpensNetworkStreamsOnly) {
  auto run = launch_on_player_page(kAddressesPage);
  ASSERT_TRUE(run) << run.error();
  auto seen = report_of("addresses");
  ASSERT_TRUE(seen) << "no report; stderr:\n" << run->stderr_text();
  const json refused = {{"ok", false}, {"error", "Adresse invalide"}};
  // The URLs are the object's keys, all distinct, so there must be five.
  ASSERT_EQ((*seen)["refused"].size(), 5u) << *seen;
  for (const auto& [url, answers] : (*seen)["refused"].items()) {
    EXPECT_EQ(answers["open"], refused) << url;
    // Statistics read after a refused open show nothing read.
    EXPECT_EQ(answers["read"], 0) << url;
    // A close with nothing open still succeeds.
    EXPECT_EQ(answers["close"], ok(nullptr)) << url;
  }
  // An open of a closed port succeeds, because it does not wait for the connection.
  EXPECT_EQ((*seen)["silent"], ok(nullptr));
  EXPECT_EQ((*seen)["ts"], ok(nullptr));
  EXPECT_EQ((*seen)["tsStatus"]["value"]["state"], 3) << *seen;
  EXPECT_EQ((*seen)["close"], ok(nullptr));
  EXPECT_FALSE(run->wait_exit(std::chrono::milliseconds(0)));  // still running
}

// A free UDP port of this machine (bound for a moment, then left).
int free_udp_port() {
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reveals.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  // Stays 0 when the socket, bind or getsockname fails. Callers assert that it is not 0.
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  // The port is released before return, so the program under test can bind it.
  if (fd >= 0)
    ::close(fd);
  return port;
}

// The local addresses, as /proc/net/udp{,6} spells them (hexadecimal), of the machine's UDP
// sockets bound to `port`.
std::vector<std::string> udp_addresses_bound_to(int port) {
  // ':' plus four uppercase hex digits plus NUL. Every port up to 65535 fits in four digits, for
  // example 5004 → ":138C".
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::vector<std::string> addresses;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string slot, local;
      // Each row begins with the slot ("12:") and then the local address as ADDR:PORT in hex. The
      // header row's "local_address" has no colon and is skipped.
      fields >> slot >> local;
      const size_t colon = local.find(':');
      // For example, "00000000:138C" on port 5004 yields "00000000". IPv6 rows give 32 hex digits.
      if (colon != std::string::npos && local.substr(colon) == wanted)
        addresses.push_back(local.substr(0, colon));
    }
  }
  return addresses;
}

// Whether a UDP socket of the machine listens on `port` of every IPv4 or IPv6 interface.
bool udp_bound_on_every_interface(int port) {
  for (const std::string& address : udp_addresses_bound_to(port))
    if (address.find_first_not_of('0') == std::string::npos)
      return true;
  return false;
}

// Addresses of the site that redirect: to a local clip, to a receiver on every interface, and to
// the site's own clip. Each is opened and left open while the test looks.
constexpr const char* kRedirectsPage = R"(
(async () => {
  for (const [name, url] of [["file", TO_FILE], ["udp", TO_UDP]]) {
    const open = await call("vlc_open", {url, start: 0, audioLang: "", ...rect()});
    const status = await until("vlc_status", (s) => s.state >= 3);
    const stats = await call("vlc_stats");
    await step(name, {open, status, stats});
  }
  const [open, status] = await play(TO_CLIP, "");
  const stats = await until("vlc_stats", (s) => s.read_bytes > 0);
  const close = await call("vlc_close");
  await report({step: "clip", open, status, stats, close});
})();
</script>)";

TEST_F(VideoTest, ARedirectOpensNoLocalFileAndNoReceiverOnEveryInterface) {
  const int port = free_udp_port();
  ASSERT_NE(port, 0);
  const std::pair<std::string, std::string> redirects[] = {
      {"/to-file", "file://" + clips().ts.string()},
      {"/to-udp", "udp://@:" + std::to_string(port)},
      {"/to-clip", site().url("/clip.ts")}};
  std::string page = kRedirectsPage;
  // Each path answers with a 302 to its target, and the page's single placeholder for it becomes
  // the quoted site URL.
  for (const auto& [path, target] : redirects) {
    site().on_get(path, [target](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(target, 302);
    });
    const std::string name = path == "/to-file"  ? "TO_FILE"
                             : path == "/to-udp" ? "TO_UDP"
                                                 : "TO_CLIP";
    // Replaces the first and only occurrence of that placeholder.
    page.replace(page.find(name), name.size(), json(site().url(path)).dump());
  }
  auto run = launch_on_player_page(page.c_str());
  ASSERT_TRUE(run) << run.error();

  auto file = report_of("file");
  ASSERT_TRUE(file) << "no report; stderr:\n" << run->stderr_text();
  // The open itself succeeds, but the file never plays and nothing is read.
  EXPECT_EQ((*file)["open"], ok(nullptr));
  EXPECT_NE((*file)["status"]["value"]["state"], 3) << *file;
  EXPECT_EQ((*file)["stats"]["value"]["read_bytes"], 0) << *file;
  go("file");

  auto udp = report_of("udp");
  ASSERT_TRUE(udp) << run->stderr_text();
  EXPECT_EQ((*udp)["open"], ok(nullptr));
  // Checked while the page is held at the udp step, with the player still open.
  EXPECT_FALSE(udp_bound_on_every_interface(port)) << *udp;
  go("udp");

  auto clip = report_of("clip");
  ASSERT_TRUE(clip) << run->stderr_text();
  EXPECT_EQ((*clip)["open"], ok(nullptr));
  EXPECT_EQ((*clip)["status"]["value"]["state"], 3) << *clip;
  // The redirect to the site's own clip plays and reads bytes.
  EXPECT_GT((*clip)["stats"]["value"]["read_bytes"], 0) << *clip;
  EXPECT_EQ((*clip)["close"], ok(nullptr));
}

// Sends an MPEG-TS body to a multicast group, again and again at about its own rate, until it is
// destroyed. Its datagrams never leave the machine (time to live 0) and come back to its own
// receivers (multicast loop).
class MulticastSender {
 public:
  MulticastSender(std::string body, const std::string& group, int port)
      : body_(std::move(body)), fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, group.c_str(), &to_.sin_addr);
    const unsigned char ttl = 0, loop = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    // Started last, after `to_` and the socket options are set, so the thread sees a finished
    // destination.
    thread_ = std::thread([this] { send_until_stopped(); });
  }
  MulticastSender(const MulticastSender&) = delete;
  MulticastSender& operator=(const MulticastSender&) = delete;
  // The loops check `stop_` between datagrams, so join waits for at most one interval. The socket
  // is closed only after the thread has ended.
  ~MulticastSender() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

 private:
  // Seven TS packets a datagram, the usual IPTV size; the clip lasts 60 s.
  static constexpr size_t kDatagram = 7 * 188;
  void send_until_stopped() {
    // Whole datagrams only, at least 1, so a body shorter than one datagram does not cause a
    // division by zero.
    const size_t datagrams = std::max<size_t>(1, body_.size() / kDatagram);
    // Spreads one pass over 60 s. For example, 1,316,000 bytes is 1000 datagrams, sent 60,000 µs
    // apart.
    const auto interval = std::chrono::microseconds(60'000'000 / datagrams);
    while (!stop_) {
      // The last datagram may be shorter, because std::min takes what is left.
      for (size_t at = 0; at < body_.size() && !stop_; at += kDatagram) {
        ::sendto(fd_, body_.data() + at, std::min(kDatagram, body_.size() - at), 0,
                 reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
        std::this_thread::sleep_for(interval);
      }
    }
  }
  std::string body_;
  int fd_;
  sockaddr_in to_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A multicast group's stream, opened by the page, played, and left open while the test looks.
constexpr const char* kMulticastPage = R"(
(async () => {
  const [open, status] = await play(GROUP, "");
  const stats = await until("vlc_stats", (s) => s.decoded_video > 0 && s.read_bytes > 0);
  await step("multicast", {open, status, stats});
  const close = await call("vlc_close");
  await report({step: "closed", close});
})();
</script>)";

TEST_F(VideoTest, AMulticastGroupsStreamPlays) {
  const int port = free_udp_port();
  ASSERT_NE(port, 0);
  const std::string group = "239.255.77.1";
  MulticastSender sender(read_file(clips().ts), group, port);
  std::string page = kMulticastPage;
  const std::string url = "udp://@" + group + ":" + std::to_string(port);
  page.replace(page.find("GROUP"), 5, json(url).dump());
  auto run = launch_on_player_page(page.c_str());
  ASSERT_TRUE(run) << run.error();

  auto multicast = report_of("multicast");
  ASSERT_TRUE(multicast) << "no report; stderr:\n" << run->stderr_text();
  EXPECT_EQ((*multicast)["open"], ok(nullptr));
  EXPECT_EQ((*multicast)["status"]["value"]["state"], 3) << *multicast;
  EXPECT_GT((*multicast)["stats"]["value"]["decoded_video"], 0) << *multicast;
  // The receiver is bound to the group's address, and to no other.
  in_addr address{};
  ASSERT_EQ(::inet_pton(AF_INET, group.c_str(), &address), 1);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", address.s_addr);
  // Exactly one socket on the port, bound to the group, and none with an all-zero address.
  EXPECT_EQ(udp_addresses_bound_to(port), std::vector<std::string>{hex});
  go("multicast");
  auto closed = report_of("closed");
  ASSERT_TRUE(closed) << run->stderr_text();
  EXPECT_EQ((*closed)["close"], ok(nullptr));
}

// The MPEG-TS clip with every clock reference set to zero: a clock that never moves.
std::string with_stopped_clock(std::string ts) {
  // Walks whole 188-byte TS packets and ignores any partial tail.
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(ts[at + i]); };
    // Byte 3 bit 0x20 flags an adaptation field.
    const bool adaptation = byte(3) & 0x20;
    // A field length of at least 7 holds the flags byte and the six clock bytes. Bit 0x10 of the
    // flags says those clock bytes are present.
    if (adaptation && byte(4) >= 7 && (byte(5) & 0x10))
      ts.replace(at + 6, 6, std::string("\0\0\0\0\x7e\0", 6));
  }
  return ts;
}

// That clip sent again and again, as fast as the connection takes it, and played for a while.
constexpr const char* kEndlessPage = R"(
(async () => {
  const [open, status] = await play(ENDLESS, "");
  const played = await until("vlc_stats", (s) => s.demux_bytes > 512 * 1024 * 1024 ||
                                                 s.displayed > 200);
  await step("endless", {open, status, played});
  const close = await call("vlc_close");
  await report({step: "closed", close});
})();
</script>)";

TEST_F(VideoTest, AStreamWhoseClockStandsStillIsNotBufferedWhole) {
  // Built once and shared by the response handler.
  auto body = std::make_shared<std::string>(with_stopped_clock(read_file(clips().ts)));
  site().on_get("/endless.ts", [body](const httplib::Request&, httplib::Response& res) {
    // Each call writes the whole body and the provider never ends the response, so the clip
    // repeats for as long as the connection takes data. The provider returns write's result, so a
    // failed write stops it.
    res.set_chunked_content_provider("video/mp2t", [body](size_t, httplib::DataSink& sink) {
      return sink.write(body->data(), body->size());
    });
  });
  std::string page = kEndlessPage;
  // Replaces "ENDLESS", which is seven characters.
  page.replace(page.find("ENDLESS"), 7, json(site().url("/endless.ts")).dump());
  auto run = launch_on_player_page(page.c_str());
  ASSERT_TRUE(run) << run.error();
  auto endless = report_of("endless");
  ASSERT_TRUE(endless) << "no report; stderr:\n" << run->stderr_text();
  EXPECT_EQ((*endless)["open"], ok(nullptr));
  EXPECT_EQ((*endless)["status"]["value"]["state"], 3) << *endless;
  // Played at its own pace: pictures shown, far less than the 512 MiB read, memory near normal
  // playback's.
  const json& played = (*endless)["played"]["value"];
  // The page stopped at the first of its two limits. More than 200 pictures shown with under 512
  // MiB read means it stopped on pictures.
  EXPECT_GT(played["displayed"], 200) << played;
  EXPECT_LT(played["demux_bytes"], 512 * 1024 * 1024) << played;
  // Taken while the page is held at the endless step, with the player still open.
  auto peak = fixtures::peak_memory_kib(run->pid());
  ASSERT_TRUE(peak);
  // 600 × 1024 KiB is 600 MiB.
  EXPECT_LT(*peak, 600 * 1024) << "KiB";
  go("endless");
  auto closed = report_of("closed");
  ASSERT_TRUE(closed) << run->stderr_text();
  EXPECT_EQ((*closed)["close"], ok(nullptr));
}

TEST_F(VideoTest, WithoutTheEngineFolderStartsAndSaysSoAtTheFirstOpen) {
  // The program alone in a folder of its own: no _up_/engine/vlc beside it.
  std::filesystem::path alone = shot_path("alone");
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(program_path(), alone / "tivenza-desktop");
  // Opens twice, then asks for the status and closes, and reports all four answers.
  site().add_page("/open.php", R"(<!doctype html><script src="/report.js"></script><script>
    const call = (cmd, args = {}) => window.__TIVENZA_IPC__.invoke(cmd, args).then(
        (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
    (async () => {
      const open = await call("vlc_open", {url: "http://127.0.0.1:9/a.ts", start: 0,
                                           audioLang: "", x: 0, y: 0, width: 50, height: 50});
      const again = await call("vlc_open", {url: "http://127.0.0.1:9/a.ts", start: 0,
                                            audioLang: "", x: 0, y: 0, width: 50, height: 50});
      const status = await call("vlc_status");
      const close = await call("vlc_close");
      await report({step: "absent", open, again, status, close});
    })();
  </script>)");
  // The same signed-in session as launch_on_player_page writes, because this launch names its own
  // program.
  auto folders = Folders::create();
  ASSERT_TRUE(folders) << folders.error();
  std::filesystem::path dir = (*folders)->data() / "com.tivenza.desktop";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "session.json") << R"({"user_id":7,"sid":"0123abcd","username":"ana"})";
  auto run = launch_program({.program = alone / "tivenza-desktop", .folders = *folders});
  ASSERT_TRUE(run) << run.error();
  auto seen = report_of("absent");
  ASSERT_TRUE(seen) << run->stderr_text();
  const json absent = {{"ok", false}, {"error", "Runtime VLC absent de l’application"}};
  EXPECT_EQ((*seen)["open"], absent);
  // The second open fails with the same text.
  EXPECT_EQ((*seen)["again"], absent);  // loaded again, failing again
  // Status and close still answer with no engine loaded.
  EXPECT_EQ((*seen)["status"],
            ok(json::parse(R"({"state":5,"time":0.0,"length":0.0,"vout":false})")));
  EXPECT_EQ((*seen)["close"], ok(nullptr));
}

// An RTSP server that drips its answer holds libVLC's stop for about a minute; the page closes
// the player, asks for the status and plays a clip meanwhile.
constexpr const char* kDripPage = R"(
(async () => {
  const open = await call("vlc_open", {url: DRIP_URL, start: 0, audioLang: "", ...rect()});
  await step("dripping", {open});
  const close = await call("vlc_close");
  const status = await call("vlc_status");
  const [ts, tsStatus] = await play(CLIP_TS, "");
  await report({step: "closed", close, status, ts, tsStatus});
})();
</script>)";

class VideoStopTest : public VideoTest {
 protected:
  // The window is closed as a desktop closes it.
  Display::Options display_options() const override { return {.window_manager = true}; }
};

TEST_F(VideoStopTest, AStreamThatHoldsItsStopHoldsNeitherTheWindowNorTheExit) {
  // Its RTSP answer is dripped, so a stop of a player connected to it lasts about a minute.
  fixtures::DripServer drip;
  ASSERT_TRUE(drip.ok());
  std::string page = kDripPage;
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(drip.port()) + "/live";
  // Replaces "DRIP_URL", which is eight characters.
  page.replace(page.find("DRIP_URL"), 8, json(url).dump());
  auto run = launch_on_player_page(page.c_str());
  ASSERT_TRUE(run) << run.error();
  auto dripping = report_of("dripping");
  ASSERT_TRUE(dripping) << run->stderr_text();
  EXPECT_EQ((*dripping)["open"], ok(nullptr));
  // libVLC waits for the server's answer.
  ASSERT_TRUE(drip.wait_connections(1, kWaitTimeout)) << run->stderr_text();
  go("dripping");

  auto closed = report_of("closed");
  ASSERT_TRUE(closed) << run->stderr_text();
  // All answered while libVLC's stop still held the server's connection.
  EXPECT_EQ(drip.closed(), 0);
  EXPECT_EQ((*closed)["close"], ok(nullptr));
  // Right after the close, the status already reads stopped.
  EXPECT_EQ((*closed)["status"]["value"]["state"], 5) << *closed;
  EXPECT_EQ((*closed)["ts"], ok(nullptr));
  EXPECT_EQ((*closed)["tsStatus"]["value"]["state"], 3) << *closed;

  // The program ends at once with the stop under way.
  auto window = display().wait_for_window("^Tivenza$");
  ASSERT_TRUE(window) << window.error();
  // Takes the first line of the window lookup as the id, and asks the window manager to close that
  // window the way a desktop would.
  ASSERT_TRUE(display().run({"wmctrl", "-i", "-c", window->substr(0, window->find('\n'))}));
  // The default wait must see the program end with status 0 while the dripped stop is still in
  // progress.
  EXPECT_EQ(run->wait_exit(), 0) << run->stderr_text();
}

}  // namespace
}  // namespace tivenza::e2e
