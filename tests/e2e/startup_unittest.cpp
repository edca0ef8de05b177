// The real program's start: its window, its failures, and a second launch.
#include <fstream>

#include "tests/e2e/harness.h"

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
      {"ftp", {{"TIVENZA_SITE_URL", "ftp://site.example/"}}, nullptr,
       "L\u2019URL Tivenza doit commencer par http:// ou https://"},
      {"empty", {{"TIVENZA_SITE_URL", ""}}, R"({"siteUrl":"http://127.0.0.1:1/"})",
       "URL Tivenza invalide : "},
      {"bom", {}, "\xEF\xBB\xBF{\"siteUrl\":\"https://site.example/\"}",
       "Configuration site.json invalide : "},
      {"file-scheme", {}, R"({"siteUrl":"file:///etc/"})",
       "L\u2019URL Tivenza doit commencer par http:// ou https://"},
      {"no-display", {{"DISPLAY", ":9999"}}, nullptr, "Erreur au lancement de Tivenza Desktop"},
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

  auto second = launch_program({.args = {"movie.mkv", "https://elsewhere.example/"},
                                .folders = first->shared_folders()});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->wait_exit(), 0) << second->stderr_text();

  // Still one program window, and the first instance runs on.
  auto windows = display().xdotool({"search", "--onlyvisible", "--name", "^Tivenza$"});
  ASSERT_TRUE(windows) << windows.error();
  EXPECT_EQ(std::count(windows->begin(), windows->end(), '\n'), 1) << *windows;
  EXPECT_FALSE(first->wait_exit(std::chrono::milliseconds(500)));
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
