// The real program's start: its window, its failures, and a second launch.
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/fixtures/silent_listener.h"

namespace tivenza::e2e {
namespace {

using StartupTest = ProgramTest;

TEST_F(StartupTest, OpensItsWindowOnTheStartPage) {
  auto run = launch_program();
  ASSERT_TRUE(run) << run.error();
  auto window = display().wait_for_window("^Tivenza$");
  ASSERT_TRUE(window) << window.error() << "\n" << run->stderr_text();
  // The start page's local address is not fetched from the site.
  ASSERT_TRUE(display().screenshot(shot_path("start.png")));
  auto p = pixel(shot_path("start.png"), 700, 450);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->close_to({7, 8, 12}, 6)) << *p;
}

TEST_F(StartupTest, FailuresEndWithStatus101AndTheirText) {
  struct Case {
    const char* name;
    Environment env;
    const char* site_json;  // written to the configuration folder when not null
    const char* text;
  } cases[] = {
      {"ftp",
       {{"TIVENZA_SITE_URL", "ftp://site.example/"}},
       nullptr,
       "L\u2019URL Tivenza doit commencer par http:// ou https://"},
      {"empty",
       {{"TIVENZA_SITE_URL", ""}},
       R"({"siteUrl":"http://127.0.0.1:1/"})",
       "URL Tivenza invalide : "},
      {"bom",
       {},
       "\xEF\xBB\xBF{\"siteUrl\":\"https://site.example/\"}",
       "Configuration site.json invalide : "},
      {"file-scheme",
       {},
       R"({"siteUrl":"file:///etc/"})",
       "L\u2019URL Tivenza doit commencer par http:// ou https://"},
      {"no-display",
       {{"DISPLAY", ":9999"}},
       nullptr,
       "Erreur au lancement de Tivenza Desktop: cannot open the display\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto folders = Folders::create();
    ASSERT_TRUE(folders) << folders.error();
    if (c.site_json) {
      std::filesystem::create_directories((*folders)->config() / "com.tivenza.desktop");
      std::ofstream((*folders)->config() / "com.tivenza.desktop" / "site.json") << c.site_json;
    }
    // site.json decides only when the variable is not set, so those runs go without it.
    ProgramRun::Options options{.env = c.env, .folders = *folders};
    auto run = c.site_json && !c.env.contains("TIVENZA_SITE_URL")
                   ? ProgramRun::launch(display(), options)
                   : launch_program(options);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->wait_exit(), 101);
    EXPECT_NE(run->stderr_text().find(c.text), std::string::npos) << run->stderr_text();
  }
}

TEST_F(StartupTest, ASecondLaunchHandsOverAndEndsWithZero) {
  auto first = launch_program();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(display().wait_for_window("^Tivenza$")) << first->stderr_text();

  auto second = launch_program(
      {.args = {"movie.mkv", "https://elsewhere.example/"}, .folders = first->shared_folders()});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->wait_exit(), 0) << second->stderr_text();

  // Still one program window, and the first instance runs on.
  auto windows = display().xdotool({"search", "--onlyvisible", "--name", "^Tivenza$"});
  ASSERT_TRUE(windows) << windows.error();
  EXPECT_EQ(std::count(windows->begin(), windows->end(), '\n'), 1) << *windows;
  EXPECT_FALSE(first->wait_exit(std::chrono::milliseconds(500)));
}

// The paths in `folder` that another user could read: readable by others, with `folder` and every
// folder on the way open to them.
std::vector<std::string> readable_by_others(const std::filesystem::path& folder) {
  std::vector<std::string> open;
  auto others_may = [](const std::filesystem::path& p, std::filesystem::perms what) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(p, ec);
    return !ec && (status.permissions() & what) != std::filesystem::perms::none;
  };
  using std::filesystem::perms;
  std::vector<std::filesystem::path> pending = {folder};
  while (!pending.empty()) {
    std::filesystem::path p = pending.back();
    pending.pop_back();
    if (others_may(p, perms::others_read))
      open.push_back(p.string());
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(p, ec)) ||
        !others_may(p, perms::others_exec))
      continue;
    for (const auto& entry : std::filesystem::directory_iterator(p, ec))
      pending.push_back(entry.path());
  }
  return open;
}

TEST_F(StartupTest, KeepsWhatItStoresPrivate) {
  auto folders = Folders::create();
  ASSERT_TRUE(folders) << folders.error();
  // Left open by an earlier version: a 0644 session file, and the folders 0755.
  sign_in_already(site(), **folders);
  const std::filesystem::path own = (*folders)->data() / "com.tivenza.desktop";
  const std::filesystem::path web_data = (*folders)->data() / "tivenza-desktop";
  const std::filesystem::path web_cache = (*folders)->cache() / "tivenza-desktop";
  std::filesystem::create_directories(web_data);
  for (const auto& dir : {own, web_data})
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((own / "session.json").c_str(), 0644), 0);

  auto run = launch_program({.folders = *folders});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(site().wait_request(fixtures::StandinSite::path_is("/open.php")))
      << run->stderr_text();
  run->terminate();

  for (const auto& dir : {own, web_data, web_cache}) {
    EXPECT_EQ(file_mode(dir), 0700u) << dir;
    // As if the folders above it were open to everyone.
    std::string open;
    for (const std::string& path : readable_by_others(dir))
      open += path + "\n";
    EXPECT_EQ(open, "") << dir;
  }
  EXPECT_EQ(file_mode(own / "session.json"), 0600u);
  EXPECT_FALSE(std::filesystem::is_empty(web_data));
}

TEST_F(StartupTest, TheConnectivityProbeGoesWhereItsSettingSays) {
  // A listening socket of the test's own stands for the public probe host.
  fixtures::SilentListener listener;
  ASSERT_TRUE(listener.ok());

  // The account server cannot be reached at all, so the start page's status request leads to
  // the probe.
  auto run = launch_program({.env = {{"TIVENZA_SITE_URL", "http://127.0.0.1:1/"},
                                     {"TIVENZA_PROBE_PORT", std::to_string(listener.port())}}});
  ASSERT_TRUE(run) << run.error();
  pollfd p{listener.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, static_cast<int>(kWaitTimeout.count())), 1) << run->stderr_text();
}

TEST_F(StartupTest, RunsUnguardedWithoutASessionBus) {
  auto run = launch_program({.env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}}});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(display().wait_for_window("^Tivenza$")) << run->stderr_text();
  EXPECT_NE(run->stderr_text().find("without the single-instance guard"), std::string::npos)
      << run->stderr_text();
}

}  // namespace
}  // namespace tivenza::e2e

namespace tivenza::e2e {
namespace {

class MainWindowTest : public ProgramTest {
 protected:
  Display::Options display_options() const override { return {.window_manager = true}; }
};

// What `xdotool getwindowgeometry` says of a window: its width and height.
std::pair<int, int> window_size(Display& display, const std::string& window) {
  auto geometry = display.xdotool({"getwindowgeometry", window});
  if (!geometry)
    return {0, 0};
  int w = 0, h = 0;
  std::sscanf(geometry->c_str() + geometry->find("Geometry: ") + 10, "%dx%d", &w, &h);
  return {w, h};
}

TEST_F(MainWindowTest, OpensMaximizedUndecoratedAndRestoresTo1440By900) {
  auto run = launch_program();
  ASSERT_TRUE(run) << run.error();
  auto window = display().wait_for_window("^Tivenza$");
  ASSERT_TRUE(window) << window.error() << run->stderr_text();
  std::string id = window->substr(0, window->find('\n'));

  auto state = display().run({"xprop", "-id", id, "_NET_WM_STATE", "_MOTIF_WM_HINTS"});
  ASSERT_TRUE(state);
  EXPECT_NE(state->out.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << state->out;
  EXPECT_NE(state->out.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << state->out;
  // Motif hints with no decorations: flags 0x2, decorations 0.
  EXPECT_NE(state->out.find("0x2, 0x0, 0x0"), std::string::npos) << state->out;
  EXPECT_EQ(window_size(display(), id), std::make_pair(1600, 1000));

  // Restored, it has its own size; it cannot be made smaller than its minimum.
  ASSERT_TRUE(
      display().run({"wmctrl", "-i", "-r", id, "-b", "remove,maximized_vert,maximized_horz"}));
  wait_until([&] { return window_size(display(), id) == std::make_pair(1440, 900); });
  EXPECT_EQ(window_size(display(), id), std::make_pair(1440, 900));
  auto hints = display().run({"xprop", "-id", id, "WM_NORMAL_HINTS"});
  ASSERT_TRUE(hints);
  EXPECT_NE(hints->out.find("minimum size: 1024 by 640"), std::string::npos) << hints->out;
}

TEST_F(MainWindowTest, ASecondLaunchOrAnActivationBringsTheMinimizedWindowBack) {
  auto first = launch_program();
  ASSERT_TRUE(first) << first.error();
  auto window = display().wait_for_window("^Tivenza$");
  ASSERT_TRUE(window) << window.error() << first->stderr_text();
  std::string id = window->substr(0, window->find('\n'));
  auto hidden = [&] {
    auto state = display().run({"xprop", "-id", id, "_NET_WM_STATE"});
    return state && state->out.find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  };
  // What desktops send to a running application.
  auto activate = [&](const std::string& interface) {
    auto call = display().run({"gdbus", "call", "--session", "--dest", "com.tivenza.desktop",
                               "--object-path", "/com/tivenza/desktop", "--method",
                               interface + ".Activate", "{}"});
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->status, 0) << call->err;
  };
  const struct {
    const char* name;
    std::function<void()> bring_back;
  } ways[] = {
      {"second launch",
       [&] {
         auto second = launch_program({.args = {"--anything"}, .folders = first->shared_folders()});
         ASSERT_TRUE(second) << second.error();
         EXPECT_EQ(second->wait_exit(), 0);
       }},
      {"org.gtk.Application", [&] { activate("org.gtk.Application"); }},
      {"org.freedesktop.Application", [&] { activate("org.freedesktop.Application"); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_TRUE(display().xdotool({"windowminimize", id}));
    ASSERT_TRUE(wait_until(hidden));
    way.bring_back();
    EXPECT_TRUE(wait_until([&] { return !hidden(); }));
  }
}

TEST_F(MainWindowTest, GLibsOwnOptionsDoNotMakeTheFirstLaunchAService) {
  auto first = launch_program({.args = {"--gapplication-service"}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(display().wait_for_window("^Tivenza$")) << first->stderr_text();
  auto second =
      launch_program({.args = {"--gapplication-service"}, .folders = first->shared_folders()});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->wait_exit(), 0) << second->stderr_text();
  auto windows = display().xdotool({"search", "--onlyvisible", "--name", "^Tivenza$"});
  ASSERT_TRUE(windows) << windows.error();
  EXPECT_EQ(std::count(windows->begin(), windows->end(), '\n'), 1) << *windows;
}

TEST_F(MainWindowTest, TitleBarButtonsAndDragRegionWorkTheWindow) {
  auto run = launch_program();
  ASSERT_TRUE(run) << run.error();
  auto window = display().wait_for_window("^Tivenza$");
  ASSERT_TRUE(window) << window.error() << run->stderr_text();
  std::string id = window->substr(0, window->find('\n'));
  // The start page runs once it has asked for the status.
  ASSERT_TRUE(site().wait_request(fixtures::StandinSite::path_is("/api/status.php")));
  auto wait_for_size = [&](std::pair<int, int> size) {
    wait_until([&] { return window_size(display(), id) == size; });
    return window_size(display(), id);
  };
  auto click = [&](int x, int y, const char* clicks) {
    return display().xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y),
                              "click", "--repeat", clicks, "--delay", "80", "1"});
  };
  const std::pair<int, int> maximized{1600, 1000}, restored{1440, 900};
  ASSERT_EQ(wait_for_size(maximized), maximized);

  // A double click on the title bar (a drag region) restores the window...
  ASSERT_TRUE(click(400, 20, "2"));
  EXPECT_EQ(wait_for_size(restored), restored);
  // ... a press there and a move drags it ...
  auto position = [&] {
    auto geometry = display().xdotool({"getwindowgeometry", id});
    int x = -1, y = -1;
    if (geometry)
      std::sscanf(geometry->c_str() + geometry->find("Position: ") + 10, "%d,%d", &x, &y);
    return std::make_pair(x, y);
  };
  const auto before = position();
  EXPECT_TRUE(wait_until([&] {
    EXPECT_TRUE(display().xdotool({"mousemove", "--window", id, "400", "20", "mousedown", "1"}));
    for (int step = 1; step <= 8; ++step)
      EXPECT_TRUE(display().xdotool({"mousemove_relative", "--", "10", "5", "sleep", "0.05"}));
    EXPECT_TRUE(display().xdotool({"mouseup", "1"}));
    return position() != before;
  }));
  EXPECT_EQ(window_size(display(), id), restored);
  // ... "Agrandir" (second button from the right, 46 pixels each) maximizes it again ...
  ASSERT_TRUE(click(restored.first - 46 - 23, 20, "1"));
  EXPECT_EQ(wait_for_size(maximized), maximized);
  // ... and "Fermer" closes it, which ends the program with 0. The page lays itself out anew
  // after the resize, so the click is repeated until the button is under it.
  std::optional<int> status;
  wait_until([&] {
    EXPECT_TRUE(click(maximized.first - 23, 20, "1"));
    status = run->wait_exit(std::chrono::seconds(2));
    return status.has_value();
  });
  EXPECT_EQ(status, 0) << run->stderr_text();
}

}  // namespace
}  // namespace tivenza::e2e
