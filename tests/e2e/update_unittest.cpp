// Self-update in the real program, built a second time to trust the test key: the stand-in
// site names a newer version and serves its release, signed with the test key's secret part by
// the minisign program; the installer is a script that writes down how it was started.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/start_page.h"
#include "tests/fixtures/minisign_tool.h"
#include "tests/fixtures/update_api.h"

#ifndef TIVENZA_TESTKEY_PROGRAM_PATH
#define TIVENZA_TESTKEY_PROGRAM_PATH ""
#endif

namespace tivenza::e2e {
namespace {

constexpr const char* kNewVersion = "0.4.7";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class UpdateTest : public AccountShellTest {
 protected:
  void SetUp() override {
    if (std::string(TIVENZA_TESTKEY_PROGRAM_PATH).empty())
      GTEST_SKIP() << "no test-key build of the program";
    AccountShellTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    api().set_latest(kNewVersion);
    auto updates = fixtures::UpdateApi::install(site());
    ASSERT_TRUE(updates) << updates.error();
    updates_.emplace(std::move(*updates));
    auto key = fixtures::MinisignTool::from_secret_key(TIVENZA_TEST_UPDATER_SECRET_KEY);
    ASSERT_TRUE(key) << key.error();
    key_.emplace(std::move(*key));
    tmp_ = shot_path("tmp");
    std::filesystem::create_directories(tmp_);
  }

  // A release of kNewVersion whose installer writes down its path, its file's and folder's
  // modes, its session and parent, and its arguments, then ends; signed over `signed_bytes`
  // (the installer itself when empty).
  fixtures::UpdateApi::Release release(const std::string& signed_bytes = "") {
    std::string installer =
        "#!/bin/sh\n"
        "# Stand-in installer: writes down how it was started, then starts nothing.\n"
        "out='" +
        record().string() +
        "'\n"
        "cp \"$0\" \"$out.self\"\n"
        "{ echo \"$0\"; stat -c %a \"$0\" \"$(dirname \"$0\")\"; cat /proc/$$/stat; echo;\n"
        "  for a in \"$@\"; do echo \"$a\"; done; } > \"$out.tmp\"\n"
        "mv \"$out.tmp\" \"$out\"\n";
    auto signature = key_->sign(
        signed_bytes.empty() ? installer : signed_bytes,
        "timestamp:1765886400\tfile:tivenza-desktop.run\tversion:" + std::string(kNewVersion));
    EXPECT_TRUE(signature) << signature.error();
    return {kNewVersion, installer, signature.value_or("")};
  }

  host::Result<ProgramRun> launch(Environment env = {}) {
    env.emplace("TMPDIR", tmp_.string());
    return launch_program({.program = TIVENZA_TESTKEY_PROGRAM_PATH,
                           .args = {"--from-test", "deux mots"},
                           .env = std::move(env)});
  }

  std::filesystem::path record() const { return shot_path("installer-record"); }
  fixtures::UpdateApi& updates() { return *updates_; }

  // Requests to path with the update access key, from the updater (not a page).
  static fixtures::StandinSite::RequestMatch updater_request(std::string path) {
    return [path = std::move(path)](const fixtures::RecordedRequest& r) {
      return r.path == path && !r.header("X-Tivenza-Key").empty();
    };
  }

  std::optional<fixtures::UpdateApi> updates_;
  std::optional<fixtures::MinisignTool> key_;
  std::filesystem::path tmp_;
};

TEST_F(UpdateTest, ShowsTheProgressStartsTheInstallerAndEnds) {
  fixtures::UpdateApi::Release r = release();
  const std::size_t half = r.installer.size() / 2;
  updates().set_release(r);
  updates().hold_download_at(half);
  auto run = launch();
  ASSERT_TRUE(run) << run.error();

  auto check = site().wait_request(updater_request("/api/app.php"), kScreenTimeout);
  ASSERT_TRUE(check) << "no update check";
  EXPECT_EQ(check->target, "/api/app.php?updater=1");
  EXPECT_EQ(check->header("Accept"), "application/json");
  ASSERT_TRUE(site().wait_request(updater_request("/releases/tivenza-desktop.run"), kScreenTimeout))
      << "no download";

  // The download stands at half its length: the update screen's bar is half full.
  auto view = wait_for_update_screen(
      display(), shot_path("progress.png"),
      [](const UpdateScreenView& v) { return v.bar && v.fill >= 150 && v.fill <= 170; });
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "written before the download ended";
  updates().release_download();

  auto status = run->wait_exit(kScreenTimeout);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 0);
  std::optional<std::string> text;
  for (auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
       !(text = file_text(record())) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(text) << "the installer did not run";

  auto lines = lines_of(*text);
  ASSERT_EQ(lines.size(), 12u) << *text;
  const std::filesystem::path installer = lines[0];
  EXPECT_EQ(installer.filename(), "tivenza-desktop.run");
  EXPECT_EQ(installer.parent_path().parent_path(), tmp_);
  EXPECT_EQ(lines[1], "700");
  EXPECT_EQ(lines[2], "700");
  EXPECT_EQ(file_text(record().string() + ".self"), r.installer);
  std::istringstream stat(lines[3].substr(lines[3].rfind(')') + 2));
  std::string state;
  pid_t ppid = 0, pgrp = 0, session = 0;
  stat >> state >> ppid >> pgrp >> session;
  EXPECT_NE(ppid, run->pid()) << lines[3];
  EXPECT_NE(session, getsid(0)) << lines[3];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
            (std::vector<std::string>{"--target", (installer.parent_path() / "unpacked").string(),
                                      "--passive", "--", TIVENZA_TESTKEY_PROGRAM_PATH,
                                      "--from-test", "deux mots"}));
}

TEST_F(UpdateTest, ABadSignatureShowsTheErrorAndTheProgramStays) {
  updates().set_release(release("#!/bin/sh\necho autre chose\n"));
  auto run = launch();
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(site().wait_request(updater_request("/releases/tivenza-desktop.run"), kScreenTimeout))
      << "no download";

  // The waiting screen of an unreachable server, with the start page's own text for a failed
  // update, instead of the update screen.
  auto view = wait_for_update_screen(display(), shot_path("failed.png"),
                                     [](const UpdateScreenView& v) { return v.waiting; });
  ASSERT_TRUE(view) << view.error();
  EXPECT_FALSE(run->wait_exit(std::chrono::milliseconds(0)));
  EXPECT_FALSE(file_text(record()));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  // Why, for whoever reads the program's output.
  EXPECT_NE(run->stderr_text().find("Mise \u00e0 jour impossible : the signature "),
            std::string::npos)
      << run->stderr_text();
}

TEST_F(UpdateTest, AStalledDownloadEndsInTheErrorAndTheStartPageTriesAgain) {
  fixtures::UpdateApi::Release r = release();
  updates().set_release(r);
  updates().hold_download_at(r.installer.size() / 2);
  // The updater gives up on a silent peer after 2 s instead of a minute.
  auto run = launch({{"TIVENZA_TEST_UPDATE_STALL_SECONDS", "2"}});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(site().wait_request(updater_request("/releases/tivenza-desktop.run"), kScreenTimeout))
      << "no download";

  // Nothing more arrives: the download fails, the waiting screen of a failed update comes, and
  // its countdown leads to a new status request.
  auto view = wait_for_update_screen(display(), shot_path("stalled.png"),
                                     [](const UpdateScreenView& v) { return v.waiting; });
  ASSERT_TRUE(view) << view.error();
  const std::size_t mark = site().request_mark();
  EXPECT_TRUE(site().wait_request(account_request("/api/status.php"), kScreenTimeout, mark))
      << "the start page did not try again";
  EXPECT_FALSE(run->wait_exit(std::chrono::milliseconds(0)));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  updates().release_download();
}

}  // namespace
}  // namespace tivenza::e2e
