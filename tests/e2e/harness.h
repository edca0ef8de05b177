// The end-to-end harness: the real program on its own X display and session bus, pointed at the
// local stand-in site (tests/fixtures/standin_site.h).
//
// Writing a test. ProgramTest starts a Display and a StandinSite for each test, and skips the test
// when the build gives no program (TIVENZA_PROGRAM_PATH). A test page calls the program through
// the page bridge and posts what it saw to /report (report.js of the site does the posting); the
// test waits for that report, then looks at the screen:
//
//   TEST_F(ProgramTest, ShowsTheSite) {
//     site().add_page("/", R"(<script src="/report.js"></script><script>
//       window.__TIVENZA_IPC__.invoke("some_command", {}).then(
//         (value) => report({ok: true, value}), (error) => report({ok: false, error: `${error}`}));
//     </script>)");
//     auto run = launch_program();
//     ASSERT_TRUE(run) << run.error();
//     auto seen = site().next_report();
//     ASSERT_TRUE(seen) << "no report; stderr:\n" << run->stderr_text();
//     EXPECT_EQ((*seen)["ok"], true);
//
//     ASSERT_TRUE(display().screenshot(shot_path("shown.png")));
//     auto p = pixel(shot_path("shown.png"), 800, 500);
//     ASSERT_TRUE(p) << p.error();
//     EXPECT_TRUE(p->close_to({7, 8, 12}, 4)) << *p;
//   }
//
// A second instance in the same folders: launch_program({.folders = run->shared_folders()}).
// Keyboard and mouse go through display().xdotool({"key", "ctrl+q"}); wait_for_window(name) finds
// the program's window by title. Waits take generous upper bounds (kWaitTimeout): they bound
// things that must happen and never measure how long they took.
//
// Helper processes are tied to the thread that started them: start Displays and programs on the
// test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/base/result.h"
#include "tests/e2e/process.h"
#include "tests/fixtures/standin_site.h"

#ifndef TIVENZA_PROGRAM_PATH
#define TIVENZA_PROGRAM_PATH ""
#endif

namespace tivenza::e2e {

using fixtures::kWaitTimeout;

// The program under test, or "" when the build has none.
inline std::filesystem::path program_path() {
  return TIVENZA_PROGRAM_PATH;
}

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
  // Every channel within tolerance of other's.
  bool close_to(Rgb other, int tolerance) const;
};
std::ostream& operator<<(std::ostream& out, Rgb c);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
  Rgb at(int x, int y) const;
};
// Decodes any PNG to 8-bit RGB (alpha dropped).
host::Result<Image> load_png(const std::filesystem::path& png);
// The colour at (x, y) of a PNG file.
host::Result<Rgb> pixel(const std::filesystem::path& png, int x, int y);

// An Xvfb server on a free display number, with access control (its own cookie file), and a
// session bus daemon. Both end with the Display.
class Display {
 public:
  struct Options {
    int width = 1600;
    int height = 1000;
    int depth = 24;
    // Runs a window manager (openbox), for tests of maximizing, minimizing and moving windows.
    bool window_manager = false;
  };
  static host::Result<Display> start(Options options);
  static host::Result<Display> start() { return start(Options{}); }

  Display(Display&& other) noexcept;
  Display& operator=(Display&&) noexcept;
  ~Display();

  int number() const { return number_; }
  std::string name() const { return ":" + std::to_string(number_); }  // the DISPLAY value
  const std::filesystem::path& xauthority() const { return xauthority_; }
  const std::string& dbus_address() const { return dbus_address_; }
  // DISPLAY, XAUTHORITY and DBUS_SESSION_BUS_ADDRESS.
  Environment environment() const;

  // The whole screen to a PNG file (ImageMagick import).
  host::Result<void> screenshot(const std::filesystem::path& png) const;
  // Runs xdotool on this display; its standard output on success.
  host::Result<std::string> xdotool(const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout = kWaitTimeout) const;
  // The id of the first visible window whose title matches the regular expression, once there
  // is one.
  host::Result<std::string> wait_for_window(const std::string& title,
                                            std::chrono::milliseconds timeout = kWaitTimeout) const;
  // Runs any command with this display's environment added to this process's.
  host::Result<CommandOutput> run(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds timeout = kWaitTimeout) const;

 private:
  Display() = default;
  void stop();
  host::Result<void> start_window_manager();

  std::filesystem::path dir_;  // private folder: cookie file, bus socket, logs
  std::filesystem::path xauthority_;
  int number_ = -1;
  std::string dbus_address_;
  Child xvfb_;
  Child dbus_;
  Child window_manager_;
};

// A fresh HOME and XDG folders (each its own, XDG_RUNTIME_DIR mode 0700), removed when the last
// run holding them ends. The logs of the runs sit beside them, outside HOME.
class Folders {
 public:
  static host::Result<std::shared_ptr<Folders>> create();
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;
  ~Folders();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config() const { return root_ / "config"; }    // XDG_CONFIG_HOME
  std::filesystem::path data() const { return root_ / "data"; }        // XDG_DATA_HOME
  std::filesystem::path cache() const { return root_ / "cache"; }      // XDG_CACHE_HOME
  std::filesystem::path runtime() const { return root_ / "runtime"; }  // XDG_RUNTIME_DIR
  std::filesystem::path logs() const { return root_ / "logs"; }

  // HOME and the XDG_* variables.
  Environment environment() const;
  int next_run_number() { return ++runs_; }

 private:
  explicit Folders(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
  std::atomic<int> runs_ = 0;
};

// One run of a program on a Display, with an environment made for it: the Display's variables,
// the Folders' HOME and XDG_*, NO_AT_BRIDGE=1, GDK_BACKEND=x11, LANG=C.UTF-8, this process's PATH,
// then Options::env (which may replace any of them). Nothing else of this process's environment
// is passed. Standard output and error go to files.
class ProgramRun {
 public:
  struct Options {
    std::filesystem::path program;  // empty: program_path()
    std::vector<std::string> args;
    Environment env;
    std::shared_ptr<Folders> folders;  // null: fresh folders for this run
    std::filesystem::path cwd;         // empty: the folders' home
  };
  static host::Result<ProgramRun> launch(const Display& display, Options options);

  ProgramRun(ProgramRun&&) noexcept = default;
  ProgramRun& operator=(ProgramRun&&) noexcept = default;
  // Terminates it when still running. When the current test has failed, prints the end of both
  // output files.
  ~ProgramRun();

  pid_t pid() const { return child_.pid(); }
  const Folders& folders() const { return *folders_; }
  std::shared_ptr<Folders> shared_folders() const { return folders_; }
  const Environment& environment() const { return env_; }

  // The exit code, or minus the signal that ended it; nothing while it still runs after timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = kWaitTimeout);
  // SIGTERM, then SIGKILL after grace; the exit status as wait_exit gives it.
  int terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));

  const std::filesystem::path& stdout_path() const { return stdout_path_; }
  const std::filesystem::path& stderr_path() const { return stderr_path_; }
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  ProgramRun() = default;
  void dump_logs_on_failure() const;

  std::shared_ptr<Folders> folders_;
  Environment env_;
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
  Child child_;
};

// Polls `condition` until it holds or kWaitTimeout has passed; says whether it held.
bool wait_until(const std::function<bool()>& condition);

// Leads the start page straight to the site's open.php: a stored session in the folders that
// the site's account server calls valid.
void sign_in_already(fixtures::StandinSite& site, const Folders& folders);

// A Display and a StandinSite for each test.
class E2ETest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The display each test gets; a fixture may ask for a window manager.
  virtual Display::Options display_options() const { return {}; }

  Display& display() { return *display_; }
  fixtures::StandinSite& site() { return *site_; }
  // A path for a screenshot or other file of this test, removed with it.
  std::filesystem::path shot_path(const std::string& name) const { return files_ / name; }

  // Runs the program (default program_path()) on display() with TIVENZA_SITE_URL set to
  // site().url() unless options.env sets it.
  host::Result<ProgramRun> launch_program(ProgramRun::Options options = {});
  // The same, with a stored session that the site calls valid (sign_in_already), in
  // options.folders or in fresh folders: the start page goes straight on to the site's open.php.
  host::Result<ProgramRun> launch_signed_in(ProgramRun::Options options = {});

 private:
  std::optional<Display> display_;
  std::unique_ptr<fixtures::StandinSite> site_;
  std::filesystem::path files_;
};

// E2ETest for the real program: skipped when the build names none.
class ProgramTest : public E2ETest {
 protected:
  void SetUp() override;
};

// The whole file, or nothing when it cannot be read.
std::optional<std::string> file_text(const std::filesystem::path& file);

// The permission bits of `file`, or 0 when it cannot be read.
unsigned file_mode(const std::filesystem::path& file);

}  // namespace tivenza::e2e
