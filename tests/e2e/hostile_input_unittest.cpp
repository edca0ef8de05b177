// The real program against pages and servers that send too much or fail it: calls over the
// message bound from a page, a very large JSON object from the account server, an endless account
// answer, its own files made FIFOs or devices, and a full disk under the session file.
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/start_page.h"
#include "tests/fixtures/peak_memory.h"

namespace tivenza::e2e {
namespace {

class HostileInputTest : public AccountShellTest {
 protected:
  // Starts the program and waits until its start page shows the waiting screen of an unreachable
  // server.
  void launch_to_waiting_screen(std::optional<ProgramRun>& run) {
    auto launched = launch_program();
    ASSERT_TRUE(launched) << launched.error();
    run.emplace(std::move(*launched));
    ASSERT_TRUE(site().wait_request(account_request("/api/status.php"), kScreenTimeout));
    auto view = wait_for_update_screen(display(), shot_path("waiting.png"),
                                       [](const UpdateScreenView& v) { return v.waiting; });
    ASSERT_TRUE(view) << view.error();
  }
};

TEST_F(HostileInputTest, CallsOverTheMessageBoundAreRefusedNamingTheirCommandAndTheWindowGoesOn) {
  site().add_page("/open.php", R"(<!doctype html><script src="/report.js"></script><script>
  const call = (command, args) => window.__TIVENZA_IPC__.invoke(command, args).then(
      (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
  (async () => {
    const big = {};
    for (let i = 0; i < 400000; i++) big["k" + i] = i;
    await report({page: "big-args", step: "ready"});
    const members = await call("app_update_progress", big);
    const huge = await call("vlc_open", {url: "x".repeat(200e6), start: 0, audioLang: "",
                                         x: 0, y: 0, width: 0, height: 0});
    const bytes = await call("vlc_open", new Uint8Array(800 * 1024));
    // A call that goes round the page's own check meets the bound before it crosses.
    document.dispatchEvent(new CustomEvent("host-ipc-call", {detail:
        '1\n{"k":"x","c":"vlc_open","r":false,"p":"' + "x".repeat(200e6) + '"}'}));
    const after = await call("app_update_progress", {});
    await report({page: "big-args", step: "answered", members, huge, bytes, after});
  })();
  </script>)");
  auto run = launch_signed_in();
  ASSERT_TRUE(run) << run.error();
  auto step = [](const char* name) {
    return [name](const nlohmann::json& r) { return r["page"] == "big-args" && r["step"] == name; };
  };
  ASSERT_TRUE(site().wait_report(step("ready"), kScreenTimeout)) << "the site did not open";
  auto seen = site().wait_report(step("answered"));
  ASSERT_TRUE(seen) << "the calls were not answered";
  auto refused = [](const char* command) {
    return nlohmann::json{{"ok", false},
                          {"error", std::string("command ") + command +
                                        " refused: its call is larger than 1048576 bytes"}};
  };
  EXPECT_EQ((*seen)["members"], refused("app_update_progress"));
  EXPECT_EQ((*seen)["huge"], refused("vlc_open"));
  EXPECT_EQ((*seen)["bytes"], refused("vlc_open"));
  EXPECT_EQ((*seen)["after"],
            nlohmann::json::parse(
                R"({"ok":true,"value":{"received":0,"total":null,"installing":false}})"));
  // The window and the web view take a few hundred MiB; the refused calls add nothing worth
  // counting.
  auto peak = fixtures::peak_memory_kib(run->pid());
  ASSERT_TRUE(peak);
  EXPECT_LT(*peak, 1024 * 1024) << "KiB";
}

TEST_F(HostileInputTest, AnAccountAnswerOf400000MembersReadsAsAnUnreachableServer) {
  // Some 5 MB, beyond what the account client keeps.
  fixtures::answer_status_with_members(site(), 400000);
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(launch_to_waiting_screen(run));
}

TEST_F(HostileInputTest, AnEndlessAccountAnswerIsCutAndReadsAsAnUnreachableServer) {
  fixtures::answer_status_endlessly(site(), uint64_t(2) << 30);
  std::optional<ProgramRun> run;
  ASSERT_NO_FATAL_FAILURE(launch_to_waiting_screen(run));
  // The window, the engine and the start page take a few hundred MiB; the answer adds nothing
  // worth counting.
  auto peak = fixtures::peak_memory_kib(run->pid());
  ASSERT_TRUE(peak);
  EXPECT_LT(*peak, 1024 * 1024) << "KiB";
}

TEST_F(HostileInputTest, TheProgramsOwnFilesAsAFifoOrADeviceReadAsAbsent) {
  enum class Kind { fifo, device };
  struct Case {
    const char* name;
    std::filesystem::path (*place)(const Folders&);
  } files[] = {
      {"site.json",
       [](const Folders& f) { return f.config() / "com.tivenza.desktop" / "site.json"; }},
      {"session.json", [](const Folders& f) { return session_file(f); }},
      {"autostart entry",
       [](const Folders& f) { return f.config() / "autostart" / "com.tivenza.desktop.desktop"; }},
  };
  for (const Case& file : files) {
    for (Kind kind : {Kind::fifo, Kind::device}) {
      SCOPED_TRACE(std::string(file.name) + (kind == Kind::fifo ? " as a FIFO" : " as /dev/zero"));
      auto folders = Folders::create();
      ASSERT_TRUE(folders) << folders.error();
      const std::filesystem::path path = file.place(**folders);
      std::filesystem::create_directories(path.parent_path());
      if (kind == Kind::fifo)
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      else
        std::filesystem::create_symlink("/dev/zero", path);

      const bool site_file = file.place == files[0].place;
      const std::size_t mark = site().request_mark();
      // site.json counts only without the variable: the program then goes to its default site,
      // whose start page shows in the window.
      auto run = site_file ? ProgramRun::launch(display(), {.folders = *folders})
                           : launch_program({.folders = *folders});
      ASSERT_TRUE(run) << run.error();
      if (site_file) {
        ASSERT_TRUE(display().wait_for_window("^Tivenza$")) << run->stderr_text();
      } else {
        // No session: the start page asks for the status without one.
        auto status = site().wait_request(account_request("/api/status.php"), kScreenTimeout, mark);
        ASSERT_TRUE(status) << run->stderr_text();
        EXPECT_EQ(status->body, "user_id=&sid=&v=0.4.6");
      }
      auto peak = fixtures::peak_memory_kib(run->pid());
      ASSERT_TRUE(peak);
      EXPECT_LT(*peak, 512 * 1024) << "KiB";
      run->terminate();
    }
  }
}

// A tmpfs mounted on a folder until the end of the test.
class MountedTmpfs {
 public:
  static host::Result<std::unique_ptr<MountedTmpfs>> mount(const std::filesystem::path& dir,
                                                           const std::string& size) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + size + ",mode=0700";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return host::unexpected("cannot mount a tmpfs on " + dir.string() + ": " +
                              std::strerror(errno));
    return std::unique_ptr<MountedTmpfs>(new MountedTmpfs(dir));
  }
  MountedTmpfs(const MountedTmpfs&) = delete;
  MountedTmpfs& operator=(const MountedTmpfs&) = delete;
  ~MountedTmpfs() { ::umount2(dir_.c_str(), MNT_DETACH); }

 private:
  explicit MountedTmpfs(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

TEST_F(HostileInputTest, ASessionThatCannotBeSavedOnAFullDiskIsTheOnlyOneSignedInForThisRun) {
  auto folders = Folders::create();
  ASSERT_TRUE(folders) << folders.error();
  const auto session = session_file(**folders);
  auto disk = MountedTmpfs::mount(session.parent_path(), "16k");
  if (!disk)
    GTEST_SKIP() << disk.error();

  // Signed in as "demo"; then the disk fills up.
  auto stored = api().open_session("demo");
  auto adopted = api().open_session("admin");
  ASSERT_TRUE(stored && adopted);
  std::ofstream(session) << R"({"user_id":)" << stored->user_id << R"(,"sid":")" << stored->sid
                         << R"(","username":"demo"})";
  {
    std::ofstream filler(session.parent_path() / "filler", std::ios::binary);
    const std::string block(1024, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }

  // The site hands over another account once, which the full disk cannot take: the old file goes,
  // and the account handed over lasts for this run only.
  std::atomic<int> opened = 0;
  const std::string adopt_page =
      R"(<!doctype html><script>
    window.__TIVENZA_IPC__.invoke("shell_adopt", )" +
      nlohmann::json({{"userId", adopted->user_id}, {"sid", adopted->sid}, {"username", "admin"}})
          .dump() +
      R"();
  </script>)";
  site().on_get("/open.php", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(opened++ == 0 ? adopt_page : "<!doctype html><p>site</p>", "text/html");
  });

  auto run = launch_program({.folders = *folders});
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(site().wait_request(page_load("/open.php"), kScreenTimeout));
  const std::size_t mark = site().request_mark();
  auto status = site().wait_request(account_request("/api/status.php"), kScreenTimeout, mark);
  ASSERT_TRUE(status) << "the start page did not come back after the hand-over";
  EXPECT_EQ(status->body,
            "user_id=" + std::to_string(adopted->user_id) + "&sid=" + adopted->sid + "&v=0.4.6");
  EXPECT_FALSE(std::filesystem::exists(session));
  EXPECT_TRUE(site().wait_request(page_load("/open.php"), kScreenTimeout, mark))
      << "the site did not open with the account handed over";
  run->terminate();
}

}  // namespace
}  // namespace tivenza::e2e
