// The harness on its own, with /bin/sh and ImageMagick's display in place of the program.
#include "tests/e2e/harness.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tivenza::e2e {
namespace {

using std::chrono_literals::operator""ms;

// Posts the JSON that the shell arguments after the script make (printf format and values) to
// the stand-in site's /report.
constexpr const char* kReport =
    "report() { fmt=$1; shift; printf \"$fmt\" \"$@\" | curl -sS -H 'Content-Type: "
    "application/json' --data-binary @- \"${TIVENZA_SITE_URL}report\"; }\n";

class HarnessTest : public E2ETest {
 protected:
  // Runs a /bin/sh script in place of the program. The kReport definition goes before the script
  // so it can call report. The "sh" after the script becomes $0, so options.args reach the script
  // as $1, $2 and so on. For example, args {"first argument"} make "$1" read "first argument".
  host::Result<ProgramRun> shell(const std::string& script, ProgramRun::Options options = {}) {
    options.program = "/bin/sh";
    options.args.insert(options.args.begin(), {"-c", std::string(kReport) + script, "sh"});
    return launch_program(std::move(options));
  }
};

// Splits each line at its first '=', so a value that itself holds '=' stays whole. A line without
// '=' is skipped, and a repeated name keeps its last value.
Environment parse_env(const std::string& text) {
  Environment env;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::size_t eq = line.find('=');
    if (eq != std::string::npos)
      env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

// The variable set here must not reach the run: the environment is compared whole below, so any
// variable passed through from this process makes the test fail.
TEST_F(HarnessTest, RunsWithTheEnvironmentItWasGiven) {
  ::setenv("TIVENZA_E2E_NOT_PASSED", "1", 1);
  auto run = shell(R"sh(
    bus=no; dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
      org.freedesktop.DBus.GetId >/dev/null && bus=yes
    report '{"display":"%s","data":"%s","arg":"%s","screen":"%s","bus":"%s","cwd":"%s"}' \
      "$DISPLAY" "$XDG_DATA_HOME" "$1" "$(xdotool getdisplaygeometry)" "$bus" "$(pwd)"
    env)sh",
                   {.args = {"first argument"}, .env = {{"EXTRA", "a value"}}});
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->wait_exit(), 0);
  ::unsetenv("TIVENZA_E2E_NOT_PASSED");

  auto seen = site().next_report();
  ASSERT_TRUE(seen) << run->stderr_text();
  const Folders& f = run->folders();
  EXPECT_EQ((*seen)["display"], display().name());
  EXPECT_EQ((*seen)["data"], f.data().string());
  EXPECT_EQ((*seen)["arg"], "first argument");
  // 1600 by 1000 is the Display::Options default. xdotool can only read it if the run's XAUTHORITY
  // cookie was accepted.
  EXPECT_EQ((*seen)["screen"], "1600 1000");  // the X server took the cookie
  EXPECT_EQ((*seen)["bus"], "yes");
  EXPECT_EQ((*seen)["cwd"], f.home().string());

  Environment env = parse_env(run->stdout_text());
  // sh sets these itself, so they say nothing about what the harness passed.
  for (const char* shell_own : {"PWD", "SHLVL", "_", "OLDPWD"})
    env.erase(shell_own);
  Environment expected = {
      {"DISPLAY", display().name()},
      {"XAUTHORITY", display().xauthority().string()},
      {"DBUS_SESSION_BUS_ADDRESS", display().dbus_address()},
      {"HOME", f.home().string()},
      {"XDG_CONFIG_HOME", f.config().string()},
      {"XDG_DATA_HOME", f.data().string()},
      {"XDG_CACHE_HOME", f.cache().string()},
      {"XDG_RUNTIME_DIR", f.runtime().string()},
      {"NO_AT_BRIDGE", "1"},
      {"GDK_BACKEND", "x11"},
      {"LANG", "C.UTF-8"},
      {"PATH", std::getenv("PATH")},
      {"TIVENZA_PROBE_HOST", "127.0.0.1"},
      {"TIVENZA_PROBE_PORT", "9"},
      {"TIVENZA_SITE_URL", site().url()},
      {"EXTRA", "a value"},
  };
  EXPECT_EQ(env, expected);

  struct stat runtime {};
  ASSERT_EQ(::stat(f.runtime().c_str(), &runtime), 0);
  // Only the permission bits are compared, so the file-type bits in st_mode do not matter.
  EXPECT_EQ(runtime.st_mode & 0777, 0700u);
}

TEST_F(HarnessTest, SecondRunSharesTheFoldersOfTheFirst) {
  // The report comes only after the marker is written, so waiting for it below means the file
  // exists. exec keeps the first run alive as sleep.
  auto first = shell(R"sh(echo kept > "$XDG_DATA_HOME/marker"; report '{"first":"ready"}'
                        exec sleep 1000)sh");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(site().next_report());

  // Shared while the first still runs, as a second instance would be.
  auto second = shell(R"sh(report '{"data":"%s","marker":"%s"}' "$XDG_DATA_HOME" \
                           "$(cat "$XDG_DATA_HOME/marker")")sh",
                      {.folders = first->shared_folders()});
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(second->wait_exit(), 0);
  auto seen = site().next_report();
  ASSERT_TRUE(seen) << second->stderr_text();
  EXPECT_EQ((*seen)["data"], first->folders().data().string());
  EXPECT_EQ((*seen)["marker"], "kept");
  // A zero timeout gives nothing while the process still runs. This proves the folders were shared
  // during the first run, not after it.
  EXPECT_FALSE(first->wait_exit(0ms));
  // Runs that share folders still get their own log files.
  EXPECT_NE(first->stdout_path(), second->stdout_path());

  // No folders given, so this run gets fresh ones.
  auto fresh = shell("exit 0");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(fresh->folders().root(), first->folders().root());
}

TEST_F(HarnessTest, ExitStatusesComeBack) {
  const struct {
    const char* script;
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 101", 101},
      {"echo out; echo err >&2; exit 3", 3},
      {"kill -TERM $$", -SIGTERM},
  };
  for (const auto& c : cases) {
    auto run = shell(c.script);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->wait_exit(), c.status) << c.script;
  }
  // Standard output and standard error land in separate files, each holding only its own stream.
  auto run = shell("echo out; echo err >&2");
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->wait_exit(), 0);
  EXPECT_EQ(run->stdout_text(), "out\n");
  EXPECT_EQ(run->stderr_text(), "err\n");
}

TEST_F(HarnessTest, TerminateEndsWhatKeepsRunning) {
  // exec makes the watched pid the sleep itself, so SIGTERM reaches it directly.
  auto polite = shell("exec sleep 1000");
  ASSERT_TRUE(polite) << polite.error();
  EXPECT_FALSE(polite->wait_exit(0ms));
  EXPECT_EQ(polite->terminate(), -SIGTERM);
  // The status stays available after terminate: waiting again gives the same value.
  EXPECT_EQ(polite->wait_exit(0ms), -SIGTERM);

  // An ignored signal stays ignored across exec, so sleep ignores SIGTERM. Waiting for the report
  // makes sure the trap is set before terminate. With a 100 ms grace, terminate must fall back to
  // SIGKILL.
  auto stubborn = shell(R"sh(trap '' TERM; report '{"trapped":true}'; exec sleep 1000)sh");
  ASSERT_TRUE(stubborn) << stubborn.error();
  ASSERT_TRUE(site().next_report());
  EXPECT_EQ(stubborn->terminate(100ms), -SIGKILL);
}

// Counts the pid as gone when its /proc stat cannot be read, when its state letter is Z (zombie),
// or when its command name is no longer sleep, which covers the pid being reused. rfind finds the
// last ')', since a command name may itself contain ')'.
bool gone_or_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  std::size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close, 4, ") Z ") == 0 ||
         line.find("(sleep)") == std::string::npos;
}

TEST_F(HarnessTest, LeavesNothingBehind) {
  std::optional<int> left;
  {
    // The background sleep outlives the shell. $! gives its pid to the test.
    auto run = shell(R"sh(sleep 1000 & report '{"pid":%d}' $!; exit 0)sh");
    ASSERT_TRUE(run) << run.error();
    auto seen = site().next_report();
    ASSERT_TRUE(seen) << run->stderr_text();
    left = (*seen)["pid"].get<int>();
    ASSERT_EQ(run->wait_exit(), 0);
    // It is still alive while the run object exists.
    EXPECT_FALSE(gone_or_dead(*left));
  }
  // The run ended with the block above. The sleep it left must disappear within kWaitTimeout.
  auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
  while (!gone_or_dead(*left) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone_or_dead(*left));
}

TEST_F(HarnessTest, LaunchFailsForAMissingProgram) {
  auto run = launch_program({.program = "/nonexistent/tivenza-desktop"});
  ASSERT_FALSE(run);
  // The error names the missing path.
  EXPECT_NE(run.error().find("/nonexistent/tivenza-desktop"), std::string::npos) << run.error();
}

TEST_F(HarnessTest, ScreenWindowsAndPixels) {
  auto geometry = display().xdotool({"getdisplaygeometry"});
  ASSERT_TRUE(geometry) << geometry.error();
  // xdotool's output keeps its trailing newline.
  EXPECT_EQ(*geometry, "1600 1000\n");
  // Without the cookie the server refuses.
  auto stranger = run_command({"xdotool", "getdisplaygeometry"},
                              {{"PATH", std::getenv("PATH")},
                               {"DISPLAY", display().name()},
                               {"XAUTHORITY", "/nonexistent"}},
                              kWaitTimeout);
  ASSERT_TRUE(stranger) << stranger.error();
  // The command itself ran (the Result holds a value), but the server refused it without the
  // cookie, so the status is nonzero.
  EXPECT_NE(stranger->status, 0);

  // ImageMagick's viewer shows a flat colour in a window of its own.
  auto viewer = launch_program({.program = "display",
                                .args = {"-title", "harness probe", "-geometry", "+100+100",
                                         "-size", "200x150", "xc:#3366cc"}});
  ASSERT_TRUE(viewer) << viewer.error();
  // The window spans x 100 to 299 and y 100 to 249, so the sampled point (150, 150) lies inside
  // it.
  auto window = display().wait_for_window("^harness probe$");
  ASSERT_TRUE(window) << window.error() << viewer->stderr_text();

  // Mapped is not yet painted: look until the colour shows.
  std::filesystem::path shot = shot_path("screen.png");
  Rgb inside;
  auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
  do {
    ASSERT_TRUE(display().screenshot(shot));
    auto p = pixel(shot, 150, 150);
    ASSERT_TRUE(p) << p.error();
    inside = *p;
  } while (inside != Rgb{0x33, 0x66, 0xcc} && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(inside, (Rgb{0x33, 0x66, 0xcc}));

  auto image = load_png(shot);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 1600);
  EXPECT_EQ(image->height, 1000);
  // A pixel far from the viewer window is expected to be black.
  EXPECT_EQ(image->at(10, 10), (Rgb{0, 0, 0}));
  // Columns run from 0 to 1599, so x = 1600 is just outside the image and must give an error.
  EXPECT_FALSE(pixel(shot, 1600, 0));

  // Another display at the same time is another server.
  auto second = Display::start();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->number(), display().number());
  EXPECT_NE(second->dbus_address(), display().dbus_address());
}

// Held past the server's repeat delay, as a key typed on a busy machine may be, a key still types
// once.
TEST_F(HarnessTest, AHeldKeyTypesOnce) {
  auto events = launch_program({.program = "xev", .args = {"-event", "keyboard"}});
  ASSERT_TRUE(events) << events.error();
  auto window = display().wait_for_window("^Event Tester$");
  ASSERT_TRUE(window) << window.error() << events->stderr_text();
  // --sync waits until the focus has actually moved, so the keys go to xev.
  ASSERT_TRUE(display().xdotool({"windowfocus", "--sync", *window}));
  // The one-second hold outlasts the server's repeat delay. The final x marks the end of the
  // sequence.
  ASSERT_TRUE(display().xdotool({"keydown", "m", "sleep", "1", "keyup", "m", "key", "x"}));
  // Counts occurrences of the text in xev's output so far.
  auto count = [&](const std::string& what) {
    std::string text = events->stdout_text();
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  // Key repeats come before the release: once x is in, every press of m is.
  ASSERT_TRUE(wait_until([&] { return count("keysym 0x78, x)") == 2; })) << events->stdout_text();
  // Exactly two m lines means no repeated presses came through.
  EXPECT_EQ(count("keysym 0x6d, m)"), 2) << events->stdout_text();  // one press, one release
}

}  // namespace
}  // namespace tivenza::e2e
