#include "host/posix/installer_launcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace host::posix {
namespace {

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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

  // An installer that writes down how it was started, then starts nothing.
  std::string recording_installer() const {
    return "#!/bin/sh\n"
           "out='" +
           record().string() +
           "'\n"
           "{ echo \"$0\"; stat -c %a \"$0\" \"$(dirname \"$0\")\"; readlink /proc/$$/fd/0;\n"
           "  cat /proc/$$/stat; echo; for a in \"$@\"; do echo \"$a\"; done; } > \"$out.tmp\"\n"
           "mv \"$out.tmp\" \"$out\"\n";
  }

  std::optional<std::string> wait_for_record() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(record())) {
      if (std::chrono::steady_clock::now() > deadline)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_all(record());
  }

  std::filesystem::path root_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(InstallerLauncherTest, StartsTheInstallerDetachedInANewSessionWithTheProgramsArguments) {
  const std::string installer = recording_installer();
  InstallRequest request{installer,
                         "tivenza-0.4.7.run",
                         "run",
                         "passive",
                         "/opt/Tivenza Desktop/tivenza-desktop",
                         {"--flag", "deux mots", ""}};
  ExecutableInstallerLauncher launcher;
  auto launched = launcher.launch(request);
  ASSERT_TRUE(launched) << launched.error();

  auto text = wait_for_record();
  ASSERT_TRUE(text) << "the installer did not run";
  auto lines = lines_of(*text);
  ASSERT_EQ(lines.size(), 12u) << *text;
  // A fresh folder under TMPDIR, both it and the file for the user only.
  const std::filesystem::path file = lines[0];
  EXPECT_EQ(file.filename(), "tivenza-0.4.7.run");
  EXPECT_EQ(file.parent_path().parent_path(), tmp());
  EXPECT_EQ(lines[1], "700");
  EXPECT_EQ(lines[2], "700");
  EXPECT_EQ(read_all(file), installer);
  EXPECT_EQ(lines[3], "/dev/null");
  // pid (comm) state ppid pgrp session ...
  std::istringstream stat(lines[4].substr(lines[4].rfind(')') + 2));
  std::string state;
  pid_t ppid = 0, pgrp = 0, session = 0;
  stat >> state >> ppid >> pgrp >> session;
  EXPECT_NE(session, getsid(0)) << lines[4];
  EXPECT_NE(ppid, getpid()) << lines[4];
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()),
            (std::vector<std::string>{"--passive", "--", "/opt/Tivenza Desktop/tivenza-desktop",
                                      "--flag", "deux mots", ""}))
      << *text;
}

TEST_F(InstallerLauncherTest, AnInstallerThatCannotStartIsAnErrorAndLeavesNothing) {
  const std::string broken = "#!/nonexistent/interpreter\n";
  ExecutableInstallerLauncher launcher;
  auto launched = launcher.launch({broken, "installer", "run", "passive", "/bin/true", {}});
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "the installer cannot be started: No such file or directory");
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));

  for (const char* name : {"", "..", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(launcher.launch({"x", name, "run", "passive", "/bin/true", {}}));
  }
  auto mode = launcher.launch({"x", "installer", "run", "quiet", "/bin/true", {}});
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error(), "unknown install mode \"quiet\"");
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

}  // namespace
}  // namespace host::posix
