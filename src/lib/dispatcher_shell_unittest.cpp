// The account commands through the dispatcher: argument order, and each command end to end
// against a loopback account server, a recording window and a fresh data folder.
#include <cstdlib>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/app/app.h"
#include "host/app/recording_window.h"
#include "host/base/files.h"
#include "lib/dispatcher.h"
#include "lib/site_address.h"
#include "shell/account_server.h"

namespace tivenza {
namespace {

using shell::fixtures::AccountServer;
using ::testing::HasSubstr;

// The one outcome a resolver reports: ok is false for a rejection, whose value is then the error
// text.
struct Answer {
  bool ok = false;
  host::Json value;
};

class ShellCommands : public ::testing::Test {
 protected:
  // Runs once for the suite. The client settings point at a closed loopback port, so requests made
  // without a test server reach nothing beyond the loopback.
  static void SetUpTestSuite() {
    shell::fixtures::bypass_proxies();
    // Before any account request of this process: the probe stays on the loopback.
    ASSERT_TRUE(shell::set_account_client_settings(
        shell::fixtures::loopback_settings(shell::fixtures::closed_port())));
  }

  void SetUp() override { fresh_app(); }

  // A new application with no managed state and no window, its data folder under temp_.
  void fresh_app() {
    // The data folder comes from XDG_DATA_HOME, so each app writes under temp_, and session_file
    // relies on this layout.
    setenv("XDG_DATA_HOME", temp_.path().c_str(), 1);
    // The id and version 0.4.6 reappear in the session path and in shell_boot's reply and request.
    host::HostContext context{
        "org.example.test", *host::parse_semver("0.4.6"), nullptr, std::nullopt, {{}, {}}, {}, {}};
    // platform_ is declared before app_, so it is destroyed after the app that points at it.
    app_ = std::make_unique<host::App>(std::move(context), &platform_);
  }

  void manage_site(std::string_view address) {
    app_->manage<SiteState>(SiteState{*host::Url::parse(address)});
  }
  host::RecordingWindow& open_window() {
    // The label must match the main window label the shell commands look up, or they act as if no
    // window were open.
    auto window = app_->create_window(host::WindowSettings{.label = "tivenza"});
    return static_cast<host::RecordingWindow&>(**window);
  }

  // Calls the command and waits for its one answer, which may come from a runtime worker.
  Answer invoke(std::string name, host::CallPayload payload) {
    // Shared between the resolver and this frame, since an async answer is set from a runtime
    // worker.
    auto answer = std::make_shared<std::promise<Answer>>();
    host::CommandCall c;
    c.name = std::move(name);
    c.payload = std::move(payload);
    c.app = app_.get();
    c.resolver = host::CommandResolver([answer](bool ok, host::Json value) {
      answer->set_value({ok, std::move(value)});
    });
    // The name is copied before the call is moved into invoke_handler.
    const std::string called = c.name;
    // An unhandled call is never answered, so waiting on the future would block forever.
    if (!invoke_handler(std::move(c))) {
      ADD_FAILURE() << called << " not handled";
      return {};
    }
    return answer->get_future().get();
  }
  Answer call(std::string name, std::string_view payload) {
    return invoke(std::move(name), host::CallPayload(*host::parse_json(payload)));
  }

  std::filesystem::path session_file() const {
    return temp_.path() / "org.example.test" / "session.json";
  }

  shell::fixtures::TempFolder temp_;
  host::RecordingPlatform platform_;
  std::unique_ptr<host::App> app_;
};

// Each case starts from a fresh app so no state or session carries over. A missing site is
// reported before any payload key. A key in the wrong case, a non-string text, and a fractional,
// too large or quoted userId each count as that key failing.
TEST_F(ShellCommands, ArgumentsAreReadInTableOrder) {
  const std::string sid(64, 'a');
  const struct {
    const char* command;
    std::string payload;
    bool site;
    const char* rejected_key;
  } cases[] = {
      {"shell_boot", "{}", false, "site"},
      {"shell_login", R"({"username":"a","password":"b"})", false, "site"},
      {"shell_login", R"({"password":"b"})", true, "username"},
      {"shell_login", R"({"username":1,"password":"b"})", true, "username"},
      {"shell_login", R"({"username":"a","Password":"b"})", true, "password"},
      {"shell_set_password", R"({"current":"a","new":"b"})", false, "site"},
      {"shell_set_password", R"({"new":"b"})", true, "current"},
      {"shell_set_password", R"({"current":"a","new":null})", true, "new"},
      {"shell_open", "[]", false, "site"},
      {"shell_page", R"({"page":"help"})", false, "site"},
      {"shell_page", "[\"help\"]", true, "page"},
      {"shell_home", "{}", true, "reason"},
      {"shell_home", R"({"reason":7})", true, "reason"},
      {"shell_adopt", R"({"sid":"s","username":"u"})", true, "userId"},
      {"shell_adopt", R"({"userId":1.0,"sid":"s","username":"u"})", true, "userId"},
      {"shell_adopt", R"({"userId":9223372036854775808,"sid":"s","username":"u"})", true, "userId"},
      {"shell_adopt", R"({"userId":"1","sid":"s","username":"u"})", true, "userId"},
      {"shell_adopt", R"({"userId":1,"username":"u"})", true, "sid"},
      {"shell_adopt", R"({"userId":1,"sid":"s"})", true, "username"},
  };
  for (const auto& c : cases) {
    fresh_app();
    if (c.site)
      manage_site("http://127.0.0.1:1/");
    Answer answer = call(c.command, c.payload);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.payload;
    ASSERT_TRUE(answer.value.is_string());
    const std::string text = answer.value.get<std::string>();
    EXPECT_THAT(text, HasSubstr(std::string("`") + c.rejected_key + "`")) << c.payload;
    EXPECT_THAT(text, HasSubstr(c.command));
  }
  // No rejected call may have written a session.
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(ShellCommands, SynchronousCommandsMoveTheMainWindow) {
  manage_site("https://site.example/app/");
  const std::string sid(64, 'C');
  // Before any window exists, shell_home is answered with the not-found text.
  EXPECT_EQ(call("shell_home", R"({"reason":"logout"})").value, "Fenêtre introuvable");
  host::RecordingWindow& window = open_window();

  Answer adopt = call("shell_adopt", R"({"userId":42,"sid":")" + sid + R"(","username":"ana"})");
  EXPECT_TRUE(adopt.ok);
  EXPECT_EQ(adopt.value, nullptr);
  EXPECT_EQ(*host::read_file(session_file()),
            R"({"user_id":42,"sid":")" + sid + R"(","username":"ana"})");

  // Raw bytes instead of JSON still work, since shell_open reads no payload argument.
  Answer open = invoke("shell_open", std::vector<uint8_t>{1, 2});
  EXPECT_TRUE(open.ok);
  EXPECT_EQ(host::write_json(open.value),
            R"({"url":"https://site.example/app/open.php","user_id":42,"sid":")" + sid + "\"}");

  EXPECT_EQ(call("shell_page", R"({"page":"signup"})").value, nullptr);
  // Page names are matched exactly: "Signup" is unknown and adds no navigation.
  EXPECT_EQ(call("shell_page", R"({"page":"Signup"})").value, "Page inconnue");
  // A reason of "log-out" still clears the session file and navigates with r=logout.
  EXPECT_EQ(call("shell_home", R"({"reason":"log-out"})").value, nullptr);
  EXPECT_FALSE(std::filesystem::exists(session_file()));

  Answer none = call("shell_open", "{}");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "Aucune session");
  // In order, the three navigations come from shell_adopt, the valid shell_page and shell_home.
  EXPECT_EQ(window.navigations(),
            (std::vector<std::string>{"index.html", "https://site.example/app/signup.php",
                                      "index.html?r=logout"}));
}

TEST_F(ShellCommands, AsynchronousCommandsTalkToTheAccountServer) {
  AccountServer server;
  manage_site(server.site().href());
  // Canned replies are set per path before each call, and requests().back() is the request that
  // call just made.
  server.reply("/app/api/auth.php", 200,
               R"({"success":true,"data":{"user":{"id":42,"username":"ana"},"sid":"s1"}})");
  Answer login = call("shell_login", R"({"username":"ana","password":"p&w"})");
  EXPECT_TRUE(login.ok);
  EXPECT_EQ(host::write_json(login.value),
            R"({"ok":true,"error":null,"must_change":false,"unreachable":null})");
  // The body is form-encoded, so the '&' in the password arrives as %26.
  EXPECT_EQ(server.requests().back().body, "action=login&username=ana&password=p%26w");
  EXPECT_EQ(*host::read_file(session_file()), R"({"user_id":42,"sid":"s1","username":"ana"})");

  server.reply("/app/api/status.php", 200, R"({"session":"ok","maintenance":false})");
  // An empty byte payload is enough, since shell_boot reads only the managed site.
  Answer boot = invoke("shell_boot", std::vector<uint8_t>{});
  EXPECT_TRUE(boot.ok);
  EXPECT_EQ(host::write_json(boot.value),
            R"({"version":"0.4.6","status":{"maintenance":false,"session":"ok"},)"
            R"("unreachable":null,"username":"ana"})");
  EXPECT_EQ(server.requests().back().body, "user_id=42&sid=s1&v=0.4.6");

  // A refusal from the server is still an ok answer whose value is the server's error text.
  server.reply("/app/api/auth.php", 200, R"({"success":false,"error":"Trop court."})");
  Answer change = call("shell_set_password", R"({"current":"p&w","new":"x"})");
  EXPECT_TRUE(change.ok);
  EXPECT_EQ(change.value, "Trop court.");
  EXPECT_EQ(server.requests().back().body,
            "action=set_password&user_id=42&sid=s1&current_password=p%26w&new_password=x");
}

}  // namespace
}  // namespace tivenza
