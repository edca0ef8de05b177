/*
 * Runs the launcher end to end. Shell scripts act as the installer and the program; each writes
 * what it saw into a file under a private root, and the tests poll for those files. The fixture
 * points TMPDIR at root/tmp, so the launcher's folder is made where the tests can check its modes
 * and see it removed. The tests cover a direct launch, the restart the watcher makes after an
 * unexpected exit status, the absence of a restart on kInstallerGaveBack, and rejected input.
 */
#include "host/posix/installer_launcher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace host::posix {
namespace {

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// getline drops each newline, so "a\n\nb\n" gives "a", "" and "b". A blank line survives only when
// a newline follows it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A private temporary folder that the launcher uses as TMPDIR, removed afterwards.
class InstallerLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "launcher-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directory(tmp());
    if (const char* old = std::getenv("TMPDIR"))
      old_tmpdir_ = old;
    // std::filesystem::temp_directory_path reads TMPDIR on POSIX, so the launcher's folder lands
    // under tmp().
    setenv("TMPDIR", tmp().c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_)
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path tmp() const { return root_ / "tmp"; }
  std::filesystem::path record() const { return root_ / "record"; }

  // An installer that writes down how it was started and keeps a copy of itself, then starts
  // nothing and ends with `status`.
  std::string recording_installer(int status = 0) const {
    // Writes to "$out.tmp" and then renames it, so wait_for never reads a half-written record. The
    // record holds the path, the file and folder modes, the stdin target, /proc stat, a blank
    // line, the first command-line word, and each argument on its own line.
    return "#!/bin/sh\n"
           "out='" +
           record().string() +
           "'\n"
           "cp \"$0\" \"$out.self\"\n"
           "{ echo \"$0\"; stat -c %a \"$0\" \"$(dirname \"$0\")\"; readlink /proc/$$/fd/0;\n"
           "  cat /proc/$$/stat; echo; tr '\\0' '\\n' </proc/$$/cmdline | head -n 1;\n"
           "  for a in \"$@\"; do echo \"$a\"; done; } > \"$out.tmp\"\n"
           "mv \"$out.tmp\" \"$out\"\n"
           "exit " +
           std::to_string(status) + "\n";
  }

  // A program that writes down the refusal it was started with and its arguments.
  std::filesystem::path recording_program() const {
    const std::filesystem::path program = root_ / "program";
    // Its first line is $TEST_REFUSED, which is empty when the variable is unset; each argument
    // follows on its own line.
    std::ofstream(program) << "#!/bin/sh\n"
                              "{ printf '%s\\n' \"$TEST_REFUSED\" \"$@\"; } >'"
                           << program_record().string() << ".tmp'\nmv '"
                           << program_record().string() << ".tmp' '" << program_record().string()
                           << "'\n";
    // Made runnable because the watcher starts the program directly, not through sh.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
  }
  std::filesystem::path program_record() const { return root_ / "program-record"; }

  static bool wait_until(const std::function<bool()>& done) {
    // Polls every 10 ms and gives up after 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::optional<std::string> wait_for(const std::filesystem::path& file) const {
    if (!wait_until([&] { return std::filesystem::exists(file); }))
      return std::nullopt;
    return read_all(file);
  }
  std::optional<std::string> wait_for_record() const { return wait_for(record()); }

  // The launch as the program makes it: from a process that ends once the installer has started.
  void launch_and_end(const InstallRequest& request) const {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ExecutableInstallerLauncher launcher("TEST_REFUSED");
      _exit(launcher.launch(request) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::filesystem::path root_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(InstallerLauncherTest, StartsTheInstallerDetachedInANewSessionWithTheProgramsArguments) {
  const std::string installer = recording_installer();
  // The empty last argument checks that arguments pass through the shell unchanged.
  InstallRequest request{installer,
                         "tivenza-0.4.7.run",
                         "run",
                         "passive",
                         "/opt/Tivenza Desktop/tivenza-desktop",
                         {"--flag", "deux mots", ""},
                         "0.4.7"};
  ExecutableInstallerLauncher launcher("TEST_REFUSED");
  auto launched = launcher.launch(request);
  ASSERT_TRUE(launched) << launched.error();

  auto text = wait_for_record();
  ASSERT_TRUE(text) << "the installer did not run";
  auto lines = lines_of(*text);
  // 15 lines: path, two modes, stdin, stat, blank, "sh", and eight arguments (the four launcher
  // options, the program, then three arguments).
  ASSERT_EQ(lines.size(), 15u) << *text;
  // A fresh folder under TMPDIR, both it and the file for the user only.
  const std::filesystem::path file = lines[0];
  EXPECT_EQ(file.filename(), "tivenza-0.4.7.run");
  EXPECT_EQ(file.parent_path().parent_path(), tmp());
  EXPECT_EQ(lines[1], "700");
  EXPECT_EQ(lines[2], "700");
  EXPECT_EQ(read_all(record().string() + ".self"), installer);
  EXPECT_EQ(lines[3], "/dev/null");
  // pid (comm) state ppid pgrp session ...
  std::istringstream stat(lines[4].substr(lines[4].rfind(')') + 2));
  std::string state;
  pid_t ppid = 0, pgrp = 0, session = 0;
  stat >> state >> ppid >> pgrp >> session;
  // A different session and a parent other than this process show the installer is detached.
  EXPECT_NE(session, getsid(0)) << lines[4];
  EXPECT_NE(ppid, getpid()) << lines[4];
  // The blank line comes from echo after the newline that ends /proc stat.
  EXPECT_EQ(lines[5], "");
  // Through sh, which a temporary folder mounted noexec does not stop, unpacking into its folder.
  EXPECT_EQ(lines[6], "sh");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end()),
            (std::vector<std::string>{"--target", (file.parent_path() / "unpacked").string(),
                                      "--passive", "--", "/opt/Tivenza Desktop/tivenza-desktop",
                                      "--flag", "deux mots", ""}))
      << *text;
  // Its folder goes once it has ended.
  EXPECT_TRUE(wait_until([&] { return std::filesystem::is_empty(tmp()); }));
  EXPECT_FALSE(std::filesystem::exists(program_record()));
}

TEST_F(InstallerLauncherTest, AnInstallerThatEndsWithoutStartingTheProgramIsFollowedByItsStart) {
  // As makeself fails before the installer's own script runs: no room, a folder in the way.
  const std::filesystem::path program = recording_program();
  // Status 1 is neither 0 nor 3, so the watcher waits until the launching process has ended and
  // then starts the program.
  ASSERT_NO_FATAL_FAILURE(launch_and_end({recording_installer(1),
                                          "tivenza-0.4.7.run",
                                          "run",
                                          "passive",
                                          program,
                                          {"--flag", "deux mots"},
                                          "0.4.7"}));
  auto started = wait_for(program_record());
  ASSERT_TRUE(started) << "the program was not started again";
  // The first line is the refusal value, version TAB "unpack" TAB the temporary folder; the
  // program's arguments follow.
  EXPECT_EQ(lines_of(*started),
            (std::vector<std::string>{"0.4.7\tunpack\t" + tmp().string(), "--flag", "deux mots"}));
  EXPECT_TRUE(wait_until([&] { return std::filesystem::is_empty(tmp()); }));

  // An installer that gave the program back itself: no second start.
  std::filesystem::remove(program_record());
  std::filesystem::remove(record());
  ASSERT_NO_FATAL_FAILURE(launch_and_end({recording_installer(kInstallerGaveBack),
                                          "tivenza-0.4.7.run",
                                          "run",
                                          "passive",
                                          program,
                                          {},
                                          "0.4.7"}));
  ASSERT_TRUE(wait_for_record());
  EXPECT_TRUE(wait_until([&] { return std::filesystem::is_empty(tmp()); }));
  EXPECT_FALSE(std::filesystem::exists(program_record()));
}

TEST_F(InstallerLauncherTest, ABadFileNameOrModeIsAnErrorAndLeavesNothing) {
  ExecutableInstallerLauncher launcher("TEST_REFUSED");

  for (const char* name : {"", "..", "a/b"}) {
    SCOPED_TRACE(name);
    // Each name is rejected before a folder is made.
    EXPECT_FALSE(launcher.launch({"x", name, "run", "passive", "/bin/true", {}}));
  }
  auto mode = launcher.launch({"x", "installer", "run", "quiet", "/bin/true", {}});
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error(), "unknown install mode \"quiet\"");
  // Neither the rejected names nor the rejected mode left a folder.
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

}  // namespace
}  // namespace host::posix
