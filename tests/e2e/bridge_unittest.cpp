// The page bridge as the site's pages meet it: the page script and user agent, a command
// answered, and the calls that the permission sets refuse.

#include "tests/e2e/harness.h"
#include "tests/e2e/page_remote.h"

namespace tivenza::e2e {
namespace {

constexpr const char* kUserAgent = "TivenzaDesktop/0.4.6 (Windows NT 10.0; Win64; x64)";

// A page that reports what it sees and what its calls give, under `name`.
std::string probe_page(const std::string& name, const std::string& more_script = "") {
  return R"(<!doctype html><script src="/report.js"></script><script>
  const seen = {page: ")" +
         name + R"(", app: window.__TIVENZA_APP__ ?? null, ua: navigator.userAgent,
                top: window.top === window, webkit: typeof window.webkit};
  const call = (cmd, args) => window.__TIVENZA_IPC__.invoke(cmd, args).then(
      (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
  (async () => {
    seen.progress = await call("app_update_progress", {});
    seen.boot = await call("shell_boot", {});
    seen.unknown = await call("no_such_command", {});
    await report(seen);
    )" + more_script +
         R"(
  })();
  </script>)";
}

using BridgeTest = ProgramTest;

TEST_F(BridgeTest, SitePagesGetThePageScriptTheirCommandsAndNothingMore) {
  // The entry page embeds a frame of its own origin, then goes to a page of another origin.
  site().add_page("/open.php", probe_page("open", R"(
    const frame = document.createElement("iframe");
    frame.src = "/frame.html";
    document.body.append(frame);)"));
  site().add_page(
      "/frame.html",
      probe_page("frame", "window.top.location.href = " +
                              nlohmann::json(site().other_url("/elsewhere.html")).dump() + ";"));
  site().add_page("/elsewhere.html", probe_page("elsewhere"));
  auto run = launch_signed_in();
  ASSERT_TRUE(run) << run.error();
  auto open = site().wait_report([](const nlohmann::json& r) { return r["page"] == "open"; });
  ASSERT_TRUE(open) << "the site was not reached\n" << run->stderr_text();
  EXPECT_EQ((*open)["app"], nlohmann::json({{"version", "0.4.6"}}));
  EXPECT_EQ((*open)["ua"], kUserAgent);
  EXPECT_EQ((*open)["webkit"], "undefined");
  EXPECT_EQ((*open)["progress"],
            nlohmann::json::parse(
                R"({"ok":true,"value":{"received":0,"total":null,"installing":false}})"));
  EXPECT_EQ((*open)["boot"]["ok"], false);
  EXPECT_EQ((*open)["boot"]["error"],
            "command shell_boot not allowed by the permissions of this page");
  EXPECT_EQ((*open)["unknown"]["ok"], false);
  EXPECT_NE((*open)["unknown"]["error"].get<std::string>().find("no_such_command"),
            std::string::npos);

  // A frame of the site's own origin gets the page script only in the top frame, and no call.
  auto frame = site().wait_report([](const nlohmann::json& r) { return r["page"] == "frame"; });
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["top"], false);
  EXPECT_EQ((*frame)["app"], nullptr);
  EXPECT_EQ((*frame)["progress"]["ok"], false);
  EXPECT_NE((*frame)["progress"]["error"].get<std::string>().find("not allowed"),
            std::string::npos);

  // Another origin, even at the top of the window, can call nothing.
  auto other = site().wait_report([](const nlohmann::json& r) { return r["page"] == "elsewhere"; });
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["top"], true);
  EXPECT_EQ((*other)["progress"]["ok"], false);
  EXPECT_EQ((*other)["progress"]["error"],
            "command app_update_progress not allowed by the permissions of this page");

  // The window's requests carry the program's user agent and nothing else.
  auto request = site().wait_request(fixtures::StandinSite::path_is("/open.php"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("User-Agent"), kUserAgent);
}

// Arguments nested far deeper than any reader takes, or holding a lone surrogate, get the
// reader's refusal naming the command, and the program goes on answering.
TEST_F(BridgeTest, UndecodableArgumentsAreRefusedWithoutHarm) {
  site().add_page("/open.php", R"(<!doctype html><script src="/report.js"></script><script>
  const call = (cmd, args) => window.__TIVENZA_IPC__.invoke(cmd, args).then(
      (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
  const nested = (depth) => JSON.parse("[".repeat(depth) + "]".repeat(depth));
  // Far beyond the host's bound, and within what the page's own JSON writer takes.
  const depth = 10000;
  (async () => {
    const seen = {depth};
    seen.window = await call("plugin:window|toggle_maximize", {label: nested(depth)});
    seen.command = await call("app_update_progress", {state: nested(depth)});
    seen.surrogate = await call("app_update_progress", {state: "\ud800"});
    seen.after = await call("app_update_progress", {});
    await report(seen);
  })();
  </script>)");
  auto run = launch_signed_in();
  ASSERT_TRUE(run) << run.error();
  auto seen = site().next_report();
  ASSERT_TRUE(seen) << "no report\n" << run->stderr_text();
  const struct {
    const char* call;
    const char* command;
    const char* detail;
  } refusals[] = {
      {"window", "plugin:window|toggle_maximize", "nesting deeper than 256 levels"},
      {"command", "app_update_progress", "nesting deeper than 256 levels"},
      {"surrogate", "app_update_progress", "surrogate"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ((*seen)[r.call]["ok"], false) << r.call;
    const std::string error = (*seen)[r.call].value("error", std::string());
    EXPECT_TRUE(
        error.starts_with("invalid arguments for command `" + std::string(r.command) + "`: "))
        << r.call << ": " << error;
    EXPECT_NE(error.find(r.detail), std::string::npos)
        << r.call << ": " << error << " at depth " << (*seen)["depth"];
  }
  EXPECT_EQ((*seen)["after"]["ok"], true);
  EXPECT_FALSE(run->wait_exit(std::chrono::milliseconds(0))) << run->stderr_text();
}

// Every call settles once, however its command ends: the page's promise is rejected with the
// host's text when the command lets go of the call unanswered, at once or from its task.
TEST_F(BridgeTest, EveryCallSettlesWhateverItsCommandDoes) {
  if (std::string(TIVENZA_BRIDGE_HOST_PATH).empty())
    GTEST_SKIP() << "no bridge host: the build makes none without the GTK host";
  site().add_page("/", R"(<!doctype html><script src="/report.js"></script><script>
  const call = (cmd, args) => window.__TIVENZA_IPC__.invoke(cmd, args).then(
      (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
  (async () => {
    const seen = {};
    for (const cmd of ["echo", "drop", "throw", "drop_late", "unknown"])
      seen[cmd] = await call(cmd, {n: 1.5});
    seen.together = await Promise.all(
        Array.from({length: 50}, (_, i) => call(i % 2 ? "drop_late" : "echo", {i})));
    // A call made while the bridge's own call event is being dispatched.
    let inner;
    document.addEventListener("host-ipc-call", () => { inner = call("echo", {inner: true}); },
                              {once: true});
    seen.outer = await call("echo", {outer: true});
    seen.inner = await inner;
    await report(seen);
  })();
  </script>)");
  auto run = launch_program({.program = TIVENZA_BRIDGE_HOST_PATH});
  ASSERT_TRUE(run) << run.error();
  auto seen = site().next_report();
  ASSERT_TRUE(seen) << "no report\n" << run->stderr_text();
  const nlohmann::json unanswered = {{"ok", false},
                                     {"error", "the command ended without an answer"}};
  EXPECT_EQ((*seen)["echo"], nlohmann::json::parse(R"({"ok":true,"value":{"n":1.5}})"));
  EXPECT_EQ((*seen)["drop"], unanswered);
  EXPECT_EQ((*seen)["throw"], unanswered);
  EXPECT_EQ((*seen)["drop_late"], unanswered);
  EXPECT_EQ((*seen)["unknown"],
            nlohmann::json({{"ok", false}, {"error", "command unknown not found"}}));
  ASSERT_EQ((*seen)["together"].size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ((*seen)["together"][i],
              i % 2 ? unanswered : nlohmann::json({{"ok", true}, {"value", {{"i", i}}}}))
        << i;
  }
  EXPECT_EQ((*seen)["outer"], nlohmann::json::parse(R"({"ok":true,"value":{"outer":true}})"));
  EXPECT_EQ((*seen)["inner"], nlohmann::json::parse(R"({"ok":true,"value":{"inner":true}})"));
  // The throwing task really threw, and the program goes on.
  EXPECT_NE(run->stderr_text().find("ended with an exception: the command failed"),
            std::string::npos)
      << run->stderr_text();
  EXPECT_FALSE(run->wait_exit(std::chrono::milliseconds(0))) << run->stderr_text();
}

}  // namespace
}  // namespace tivenza::e2e
