// The end of WebKit's web process (killed with SIGKILL) while the site plays a clip, in
// picture-in-picture, and on the start page: the player stops, the window goes back to its
// place, and a working page comes back; a page that keeps crashing gives the start page.
#include <signal.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "tests/e2e/harness.h"
#include "tests/e2e/start_page.h"

namespace tivenza::e2e {
namespace {

using nlohmann::json;

constexpr Rgb kMagenta{255, 0, 255};
constexpr Rgb kBackground{7, 8, 12};
// In the video area of the page (100, 100, 640 × 360), clear of the report's text.
constexpr int kSampleX = 420, kSampleY = 280;

// The site's entry page. Its first load plays the clip in its transparent video area (in
// picture-in-picture too, for the "pip" scenario) and reports; every load after reports what the
// player says.
constexpr const char* kSitePage = R"(<!doctype html>
<style>html, body { margin: 0; background: transparent; }</style>
<script src="/report.js"></script>
<script>
const call = (cmd, args = {}) => window.__TIVENZA_IPC__.invoke(cmd, args).then(
    (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
(async () => {
  const load = LOAD;
  if (load > 1 || SCENARIO === "none") {
    await report({load, status: await call("vlc_status")});
    return;
  }
  const open = await call("vlc_open", {url: CLIP, start: 0, audioLang: "", x: 100, y: 100,
                                       width: 640, height: 360});
  let status;
  for (const end = Date.now() + 60000; Date.now() < end;) {
    status = await call("vlc_status");
    if (status.ok && status.value.state === 3 && status.value.vout) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const pip = SCENARIO === "pip" ? await call("window_pip", {on: true}) : null;
  await report({load, open, status, pip});
})();
</script>)";

// A clip of one colour, made once per test program and kept in memory.
struct Clip {
  std::string bytes;
  std::string error;
};

Clip make_clip() {
  char pattern[] = "/tmp/tivenza-crash-clip-XXXXXX";
  if (!::mkdtemp(pattern))
    return {"", "cannot make a folder for the clip"};
  const std::filesystem::path dir = pattern, ts = dir / "clip.ts";
  Clip made;
  auto ffmpeg = find_program("ffmpeg");
  auto ran = ffmpeg ? run_command({ffmpeg->string(), "-loglevel", "error", "-y", "-f", "lavfi",
                                   "-i", "color=c=0xFF00FF:size=640x360:rate=25:duration=300",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                   "-g", "25", "-f", "mpegts", ts.string()},
                                  {}, std::chrono::minutes(5))
                    : host::unexpected(ffmpeg.error());
  if (!ran || ran->status != 0)
    made.error = ran ? ran->err : ran.error();
  else
    made.bytes = file_text(ts).value_or("");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return made;
}

const Clip& clip() {
  static const Clip made = make_clip();
  return made;
}

// The processes under `root` (itself excluded) whose name starts with `name`.
std::vector<pid_t> descendants_named(pid_t root, const std::string& name) {
  std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid: parent, name
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0)
      continue;
    std::string stat = file_text(entry.path() / "stat").value_or("");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state != "Z")
      processes[pid] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, info] : processes) {
    if (!info.second.starts_with(name))
      continue;
    for (pid_t up = info.first; up > 1 && processes.count(up); up = processes[up].first) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

class WebProcessTest : public ProgramTest {
 protected:
  Display::Options display_options() const override { return {.window_manager = true}; }

  // The site's entry page for `scenario` ("play", "pip" or "none"), numbered by its loads.
  void serve_site(const std::string& scenario) {
    ASSERT_EQ(clip().error, "") << "the clip could not be made";
    site().on_get("/clip.ts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(clip().bytes, "video/mp2t");
    });
    site().on_get("/open.php", [this, scenario](const httplib::Request&, httplib::Response& res) {
      std::string page = kSitePage;
      auto replace = [&](const std::string& from, const std::string& to) {
        for (size_t at; (at = page.find(from)) != std::string::npos;)
          page.replace(at, from.size(), to);
      };
      std::lock_guard lock(loads_mutex_);
      replace("LOAD", std::to_string(++loads_));
      replace("SCENARIO", json(scenario).dump());
      replace("CLIP", json(site().url("/clip.ts")).dump());
      res.set_header("Cache-Control", "no-store");
      res.set_content(page, "text/html");
    });
  }

  // Kills every web process of the program; says whether there was one.
  bool kill_web_process() {
    std::vector<pid_t> found = descendants_named(run_->pid(), "WebKitWebProces");
    for (pid_t pid : found)
      ::kill(pid, SIGKILL);
    return !found.empty();
  }

  std::optional<json> report_of_load(int load) {
    return site().wait_report([&](const json& r) { return r["load"] == load; }, kScreenTimeout);
  }

  // Screenshots until the point of the video area shows `colour`.
  bool video_area_shows(Rgb colour) {
    int shot = 0;
    return wait_until([&] {
      auto path = shot_path("screen-" + std::to_string(shot++ % 2) + ".png");
      auto p = display().screenshot(path) ? pixel(path, kSampleX, kSampleY) : host::Result<Rgb>();
      return p && p->close_to(colour, 40);
    });
  }

  std::string window_state() {
    auto out = display().run({"xprop", "-id", window_id_, "_NET_WM_STATE"});
    return out ? out->out : "";
  }
  bool maximized() {
    return window_state().find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
  }
  bool above() { return window_state().find("_NET_WM_STATE_ABOVE") != std::string::npos; }

  void start(ProgramRun::Options options = {}) {
    auto run = launch_signed_in(std::move(options));
    ASSERT_TRUE(run) << run.error();
    run_.emplace(std::move(*run));
    auto window = display().wait_for_window("^Tivenza$");
    ASSERT_TRUE(window) << window.error();
    window_id_ = window->substr(0, window->find('\n'));
  }

  // The reloaded page's report: the player stopped, the window as it was before the clip.
  void expect_recovered(int load) {
    auto reloaded = report_of_load(load);
    ASSERT_TRUE(reloaded) << "no report from the reloaded page";
    EXPECT_EQ((*reloaded)["status"]["value"]["state"], 5) << *reloaded;
    EXPECT_EQ((*reloaded)["status"]["value"]["vout"], false) << *reloaded;
    EXPECT_TRUE(video_area_shows(kBackground));
    EXPECT_TRUE(wait_until([&] { return maximized() && !above(); })) << window_state();
  }

  std::optional<ProgramRun> run_;
  std::string window_id_;
  std::mutex loads_mutex_;
  int loads_ = 0;
};

TEST_F(WebProcessTest, DuringPlaybackThePlayerStopsAndTheSitesPageComesBack) {
  ASSERT_NO_FATAL_FAILURE(serve_site("play"));
  ASSERT_NO_FATAL_FAILURE(start());
  auto playing = report_of_load(1);
  ASSERT_TRUE(playing) << "no report";
  ASSERT_EQ((*playing)["status"]["value"]["state"], 3) << *playing;
  ASSERT_TRUE(video_area_shows(kMagenta));

  ASSERT_TRUE(kill_web_process());
  ASSERT_NO_FATAL_FAILURE(expect_recovered(2));
  EXPECT_FALSE(run_->wait_exit(std::chrono::milliseconds(0)));  // still running
}

TEST_F(WebProcessTest, InPictureInPictureTheWindowGoesBackAndASecondLaunchShowsIt) {
  ASSERT_NO_FATAL_FAILURE(serve_site("pip"));
  ASSERT_NO_FATAL_FAILURE(start());
  auto small = report_of_load(1);
  ASSERT_TRUE(small) << "no report";
  ASSERT_EQ((*small)["pip"]["ok"], true) << *small;
  ASSERT_TRUE(wait_until([&] { return above() && !maximized(); })) << window_state();

  ASSERT_TRUE(kill_web_process());
  ASSERT_NO_FATAL_FAILURE(expect_recovered(2));

  // Minimized, the working window comes back for a second launch.
  ASSERT_TRUE(display().xdotool({"windowminimize", window_id_}));
  ASSERT_TRUE(wait_until([&] { return window_state().find("HIDDEN") != std::string::npos; }));
  auto second = launch_program({.folders = run_->shared_folders()});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_TRUE(wait_until([&] { return window_state().find("HIDDEN") == std::string::npos; }))
      << window_state();
  EXPECT_TRUE(video_area_shows(kBackground));
}

TEST_F(WebProcessTest, ASitePageThatKeepsCrashingGivesTheStartPage) {
  ASSERT_NO_FATAL_FAILURE(serve_site("none"));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(report_of_load(1)) << "no report";
  // Twice the page is loaded again; the third end in a row starts the start page, which asks
  // for the session's status before it leads to the site again.
  for (int load = 2; load <= 4; ++load) {
    const size_t mark = site().request_mark();
    ASSERT_TRUE(kill_web_process()) << "load " << load;
    ASSERT_TRUE(report_of_load(load)) << "no report from load " << load;
    const bool through_start_page =
        site()
            .wait_request(account_request("/api/status.php"), std::chrono::milliseconds(0), mark)
            .has_value();
    EXPECT_EQ(through_start_page, load == 4) << "load " << load;
  }
}

TEST_F(WebProcessTest, TheStartPageStartsAgain) {
  ASSERT_NO_FATAL_FAILURE(serve_site("none"));
  // Not signed in: the start page stays on its sign-in screen, asking for the status once at each
  // start.
  site().on_post("/api/status.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"session":"none"})", "application/json");
  });
  auto run = launch_program();
  ASSERT_TRUE(run) << run.error();
  run_.emplace(std::move(*run));
  ASSERT_TRUE(site().wait_request(account_request("/api/status.php"), kScreenTimeout));
  const size_t mark = site().request_mark();
  ASSERT_TRUE(kill_web_process());
  EXPECT_TRUE(site().wait_request(account_request("/api/status.php"), kScreenTimeout, mark))
      << run_->stderr_text();
}

}  // namespace
}  // namespace tivenza::e2e
