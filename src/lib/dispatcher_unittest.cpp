/*
 * Tests the command dispatcher, from name matching to the answers it gives. match_command and
 * command_name are checked against each other over every Command index. invoke_handler is driven
 * through CommandCall values whose resolver records or forwards the answer, so a test can see
 * whether a call was answered, how often, and with what. The DispatcherCall fixture starts from an
 * App with no managed state, which shows the missing state a command names. EveryCommand manages
 * every state and a window, then walks the kCommandKeys table. A last test ties the dispatcher's
 * names to the permissions of the program's manifest.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <set>
#include <string>

#include "config/app_permissions.h"
#include "host/app/app.h"
#include "host/app/recording_window.h"
#include "host/ipc/permissions.h"
#include "lib/setup.h"
#include "lib/site_address.h"
#include "pip/pip.h"
#include "shell/account_server.h"
#include "tray/tray_menu.h"
#include "update/update_state.h"
#include "vlc/engine.h"

namespace tivenza {
namespace {

// A name must match byte for byte. A trailing space, a dropped last character or a capitalised
// first letter each makes the match fail.
TEST(Dispatcher, MatchesTheTwentyFourNamesExactly) {
  for (size_t i = 0; i < kCommandCount; ++i) {
    Command c = Command(i);
    std::string name(command_name(c));
    EXPECT_EQ(match_command(name), c) << name;
    EXPECT_FALSE(match_command(name + " ")) << name;
    EXPECT_FALSE(match_command(name.substr(0, name.size() - 1))) << name;
    name[0] = char(std::toupper(name[0]));
    EXPECT_FALSE(match_command(name)) << name;
  }
  // The last string is built with an explicit length of 9, so it keeps a NUL after the 8
  // characters of a real name. It must still not match.
  for (std::string other : {std::string(""), std::string("vlc"), std::string("plugin:window|close"),
                            std::string("shell_set_passwordx"), std::string("vlc_open\0", 9)})
    EXPECT_FALSE(match_command(other)) << other;
  // is_async gives a bool, which counts here as 0 or 1. Exactly 5 commands are async: shell_login
  // is one of them and vlc_open is not.
  int async = 0;
  for (size_t i = 0; i < kCommandCount; ++i)
    async += is_async(Command(i));
  EXPECT_EQ(async, 5);
  EXPECT_TRUE(is_async(Command::shell_login));
  EXPECT_FALSE(is_async(Command::vlc_open));
}

class DispatcherCall : public ::testing::Test {
 protected:
  // Builds a call on app_ whose resolver counts its answers and keeps the last ok flag and value
  // in the fixture. The tests read these right after invoke_handler returns.
  host::CommandCall make(std::string name, host::CallPayload payload) {
    host::CommandCall call;
    call.name = std::move(name);
    call.payload = std::move(payload);
    call.app = &app_;
    call.resolver = host::CommandResolver([this](bool ok, host::Json value) {
      ++answers_;
      ok_ = ok;
      value_ = std::move(value);
    });
    return call;
  }

  // An App with no version in its context and no managed state until a test calls manage.
  host::App app_{host::HostContext{"org.example.test", {}, nullptr, std::nullopt, {{}, {}}, {}, {}},
                 nullptr};
  int answers_ = 0;
  bool ok_ = false;
  host::Json value_;
};

TEST_F(DispatcherCall, UpdateProgressReadsNoPayload) {
  app_.manage<update::UpdateState>();
  // Objects with and without unknown keys, an array and raw bytes. None is read, so each gets the
  // same single successful answer with the default progress.
  const host::CallPayload payloads[] = {*host::parse_json("{}"),
                                        *host::parse_json(R"({"state":1,"x":[]})"),
                                        *host::parse_json("[1,2]"), std::vector<uint8_t>{1}};
  for (const host::CallPayload& payload : payloads) {
    answers_ = 0;
    EXPECT_TRUE(invoke_handler(make("app_update_progress", payload)));
    EXPECT_EQ(answers_, 1);
    EXPECT_TRUE(ok_);
    EXPECT_EQ(host::write_json(value_), R"({"received":0,"total":null,"installing":false})");
  }
  // Changing the managed progress in place changes the next answer, because the command reads the
  // state at call time.
  app_.try_state<update::UpdateState>()->progress = {1024, 4096, true};
  invoke_handler(make("app_update_progress", host::Json::object()));
  EXPECT_EQ(host::write_json(value_), R"({"received":1024,"total":4096,"installing":true})");
}

// Without UpdateState, invoke_handler still returns true (the call is handled) and answers once
// with a failure naming `state`.
TEST_F(DispatcherCall, MissingStateIsRejectedNamingIt) {
  EXPECT_TRUE(invoke_handler(make("app_update_progress", host::Json::object())));
  EXPECT_EQ(answers_, 1);
  EXPECT_FALSE(ok_);
  EXPECT_NE(value_.get<std::string>().find("`state`"), std::string::npos);
}

// The update command runs as a task: its states are read in order, and its failures come back as
// the bare text.
TEST_F(DispatcherCall, UpdateReadsItsStatesAndAnswersFromItsTask) {
  // The resolver may run from the command's task, so it fulfils a promise held by shared_ptr and
  // the test blocks on its future. The shared_ptr keeps the promise alive however long the
  // resolver lives.
  auto answer = [this] {
    auto done = std::make_shared<std::promise<std::pair<bool, host::Json>>>();
    host::CommandCall call = make("app_update", host::Json::object());
    call.resolver = host::CommandResolver([done](bool ok, host::Json value) {
      done->set_value({ok, std::move(value)});
    });
    EXPECT_TRUE(invoke_handler(std::move(call)));
    return done->get_future().get();
  };
  // States are checked in order. With neither managed, the endpoint is named before the state.
  auto [ok, value] = answer();
  EXPECT_FALSE(ok);
  EXPECT_NE(value.get<std::string>().find("`endpoint`"), std::string::npos) << value;

  // Port 1 on the loopback gives an endpoint that parses. The test needs only that it is present.
  app_.manage<UpdateEndpoint>(UpdateEndpoint{*host::Url::parse("http://127.0.0.1:1/api/app.php")});
  std::tie(ok, value) = answer();
  EXPECT_NE(value.get<std::string>().find("`state`"), std::string::npos) << value;

  app_.manage<update::UpdateState>();
  std::tie(ok, value) = answer();
  EXPECT_FALSE(ok);
  // With both states managed, the failure text comes from the task itself, not from a
  // missing-state check.
  EXPECT_EQ(value, "Mise à jour impossible : the application has no updater");
}

TEST_F(DispatcherCall, OtherNamesAreNotHandledNorAnswered) {
  // The caller keeps its resolver to answer "not found" itself.
  for (const char* name : {"App_update_progress", "unknown"}) {
    host::CommandCall call = make(name, host::Json::object());
    host::CommandResolver kept = call.resolver;
    // False means not handled. The copy taken before the move must show no answer, even for a name
    // that differs from a real one only in case.
    EXPECT_FALSE(invoke_handler(std::move(call)));
    EXPECT_FALSE(kept.answered()) << name;
  }
}

// The payload keys of every command, with their kinds, in reading order.
enum class Kind { text, boolean, f64, f32, i32, i64 };

// A command's name with its payload keys. An empty key list marks a command that reads no payload.
struct CommandKeys {
  const char* command;
  std::vector<std::pair<const char*, Kind>> keys;
};

// 24 rows with distinct names. RejectsTheFirstKeyInReadingOrderThatCannotBeRead asserts that their
// count equals kCommandCount.
const CommandKeys kCommandKeys[] = {
    {"vlc_open",
     {{"url", Kind::text},
      {"start", Kind::f64},
      {"audioLang", Kind::text},
      {"x", Kind::i32},
      {"y", Kind::i32},
      {"width", Kind::i32},
      {"height", Kind::i32}}},
    {"vlc_close", {}},
    {"vlc_rect", {{"x", Kind::i32}, {"y", Kind::i32}, {"width", Kind::i32}, {"height", Kind::i32}}},
    {"vlc_status", {}},
    {"vlc_tracks", {}},
    {"vlc_stats", {}},
    {"vlc_pause", {{"pause", Kind::boolean}}},
    {"vlc_seek", {{"time", Kind::f64}}},
    {"vlc_volume", {{"volume", Kind::f64}, {"muted", Kind::boolean}}},
    {"vlc_rate", {{"rate", Kind::f32}}},
    {"vlc_audio", {{"id", Kind::i32}}},
    {"vlc_subtitle", {{"id", Kind::i32}}},
    {"vlc_fit", {{"fit", Kind::text}, {"ratio", Kind::text}}},
    {"window_pip", {{"on", Kind::boolean}}},
    {"app_status", {{"online", Kind::boolean}}},
    {"app_update", {}},
    {"app_update_progress", {}},
    {"shell_boot", {}},
    {"shell_login", {{"username", Kind::text}, {"password", Kind::text}}},
    {"shell_set_password", {{"current", Kind::text}, {"new", Kind::text}}},
    {"shell_open", {}},
    {"shell_page", {{"page", Kind::text}}},
    {"shell_home", {{"reason", Kind::text}}},
    {"shell_adopt", {{"userId", Kind::i64}, {"sid", Kind::text}, {"username", Kind::text}}},
};

// A value each kind reads, and one it refuses that tells it from its neighbours: 2147483648 is
// an int64 and no int32, 1.5 a double and no integer, a string no number.
host::Json valid_value(Kind kind) {
  switch (kind) {
    case Kind::text:
      return "a";
    case Kind::boolean:
      return true;
    case Kind::f64:
    case Kind::f32:
      // f32 shares 1.5 with f64; the value is exact in a float as well.
      return 1.5;
    case Kind::i32:
      return 1;
    case Kind::i64:
      // 2147483648 is 2^31, one past the int32 maximum.
      return int64_t(2147483648);
  }
  return nullptr;
}
host::Json wrong_value(Kind kind) {
  switch (kind) {
    case Kind::text:
      return 1;
    case Kind::boolean:
      // An integer 1 for a boolean, so a number is not taken as true.
      return 1;
    case Kind::f64:
      return "1";
    case Kind::f32:
      // A boolean for f32, so a non-number of a kind other than text is refused as well.
      return true;
    case Kind::i32:
      return int64_t(2147483648);
    case Kind::i64:
      // 1.0 is a double even though it is whole, so an i64 read must refuse a floating value
      // instead of converting it.
      return 1.0;
  }
  return nullptr;
}

// Every state registered and a calling window, so that only the payload decides.
class EveryCommand : public ::testing::Test {
 protected:
  // Runs once for the suite. A no_proxy of * keeps the loopback requests away from any proxy set
  // in the environment.
  static void SetUpTestSuite() {
    setenv("no_proxy", "*", 1);
    // The account requests stay on the loopback; a suite before may have set the same.
    (void)shell::set_account_client_settings(
        shell::fixtures::loopback_settings(shell::fixtures::closed_port()));
  }
  void SetUp() override {
    // Each test gets its own temporary data folder through XDG_DATA_HOME, set before any state is
    // managed.
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    app_.manage<vlc::VlcState>(vlc::EngineSource{});
    app_.manage<pip::PipState>();
    app_.manage<tray::TrayState>();
    app_.manage<update::UpdateState>();
    app_.manage<SiteState>(SiteState{*host::Url::parse("http://127.0.0.1:1/")});
    app_.manage<UpdateEndpoint>(
        UpdateEndpoint{*host::Url::parse("http://127.0.0.1:1/api/app.php")});
  }

  // Unlike make, the call carries a window, and the answer is awaited through a promise.
  // Synchronous commands and task commands are read the same way.
  std::pair<bool, host::Json> answer(const std::string& command, host::CallPayload payload) {
    auto done = std::make_shared<std::promise<std::pair<bool, host::Json>>>();
    host::CommandCall call;
    call.name = command;
    call.payload = std::move(payload);
    call.app = &app_;
    call.window = window_;
    call.resolver = host::CommandResolver([done](bool ok, host::Json value) {
      done->set_value({ok, std::move(value)});
    });
    EXPECT_TRUE(invoke_handler(std::move(call))) << command;
    return done->get_future().get();
  }

  shell::fixtures::TempFolder data_;
  host::App app_{host::HostContext{"org.example.test",
                                   *host::parse_semver("0.4.6"),
                                   nullptr,
                                   std::nullopt,
                                   {{}, {}},
                                   {},
                                   {}},
                 nullptr};
  // A RecordingWindow with the main window's label, set as the calling window of each call.
  std::shared_ptr<host::Window> window_ = std::make_shared<host::RecordingWindow>("tivenza");
};

// For each key of each command: with the keys before it read and those after it refused, the
// call is rejected naming it when it is missing and when it holds a value of another kind.
TEST_F(EveryCommand, RejectsTheFirstKeyInReadingOrderThatCannotBeRead) {
  // The rows have distinct names, so equal counts mean every command is checked.
  ASSERT_EQ(std::size(kCommandKeys), kCommandCount);
  for (const CommandKeys& c : kCommandKeys) {
    for (size_t i = 0; i < c.keys.size(); ++i) {
      // Example for vlc_rect with i = 1 (y). missing is
      // {"x":1,"width":2147483648,"height":2147483648} and wrong is {"x":1,"y":2147483648}. Both
      // must be refused naming y, so a bad key after y is not reported first.
      const auto [key, kind] = c.keys[i];
      host::Json missing = host::Json::object(), wrong = host::Json::object();
      for (size_t j = 0; j < i; ++j) {
        missing[c.keys[j].first] = valid_value(c.keys[j].second);
        wrong[c.keys[j].first] = valid_value(c.keys[j].second);
      }
      for (size_t j = i + 1; j < c.keys.size(); ++j)
        missing[c.keys[j].first] = wrong_value(c.keys[j].second);
      wrong[key] = wrong_value(kind);
      for (const host::Json& payload : {missing, wrong}) {
        SCOPED_TRACE(std::string(c.command) + " " + host::write_json(payload));
        auto [ok, value] = answer(c.command, payload);
        EXPECT_FALSE(ok);
        ASSERT_TRUE(value.is_string()) << value;
        // rfind at position 0 finds a match only at the start, so this checks the prefix. The text
        // after the colon is free.
        EXPECT_EQ(
            value.get<std::string>().rfind(
                std::string("invalid argument `") + key + "` for command `" + c.command + "`: ", 0),
            0u)
            << value;
      }
    }
  }
}

// The commands that read no key answer the same whatever the payload holds.
TEST_F(EveryCommand, ArgumentFreeCommandsIgnoreThePayload) {
  // The first payload gives the reference answer. If that answer is a failure, it must not be an
  // argument error.
  const host::CallPayload payloads[] = {
      host::Json::object(), *host::parse_json(R"({"url":1,"on":"x","state":null})"),
      *host::parse_json("[1,2]"), host::Json(nullptr), std::vector<uint8_t>{1, 2}};
  for (const CommandKeys& c : kCommandKeys) {
    if (!c.keys.empty())
      continue;
    SCOPED_TRACE(c.command);
    auto first = answer(c.command, payloads[0]);
    // A failure is accepted, since app_update and others can fail for reasons other than the
    // payload.
    if (!first.first) {
      ASSERT_TRUE(first.second.is_string());
      EXPECT_EQ(first.second.get<std::string>().find("invalid argument"), std::string::npos)
          << first.second;
    }
    // payloads[0] is sent again here, so a repeated identical call must also equal the first
    // answer.
    for (const host::CallPayload& payload : payloads)
      EXPECT_EQ(answer(c.command, payload), first);
  }
}

// Each of the dispatcher's names is allowed by a permission of the program's own manifest, and
// each command that manifest allows is one of the dispatcher's names.
TEST(Dispatcher, KnowsExactlyTheCommandsOfTheProgramsManifest) {
  const host::Manifest app = config::make_permission_table().at(std::string(host::kAppManifestKey));
  std::set<std::string> allowed;
  for (const auto& [id, permission] : app.permissions) {
    for (const std::string& command : permission.commands_allow) {
      allowed.insert(command);
      EXPECT_TRUE(match_command(command)) << id << " allows " << command;
    }
  }
  for (size_t i = 0; i < kCommandCount; ++i) {
    const std::string name(command_name(Command(i)));
    EXPECT_TRUE(allowed.contains(name)) << name << " is allowed by no permission";
  }
  // Every name is in the set and the set holds kCommandCount entries, so the manifest allows
  // exactly the dispatcher's names.
  EXPECT_EQ(allowed.size(), kCommandCount);
}

}  // namespace
}  // namespace tivenza
