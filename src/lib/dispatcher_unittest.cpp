#include "lib/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>

#include "config/app_permissions.h"
#include "host/app/app.h"
#include "host/ipc/permissions.h"
#include "lib/setup.h"
#include "update/update_state.h"

namespace tivenza {
namespace {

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
  for (std::string other : {std::string(""), std::string("vlc"), std::string("plugin:window|close"),
                            std::string("shell_set_passwordx"), std::string("vlc_open\0", 9)})
    EXPECT_FALSE(match_command(other)) << other;
  int async = 0;
  for (size_t i = 0; i < kCommandCount; ++i)
    async += is_async(Command(i));
  EXPECT_EQ(async, 5);
  EXPECT_TRUE(is_async(Command::shell_login));
  EXPECT_FALSE(is_async(Command::vlc_open));
}

class DispatcherCall : public ::testing::Test {
 protected:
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

  host::App app_{host::HostContext{"org.example.test", {}, nullptr, std::nullopt, {{}, {}}, {}, {}},
                 nullptr};
  int answers_ = 0;
  bool ok_ = false;
  host::Json value_;
};

TEST_F(DispatcherCall, UpdateProgressReadsNoPayload) {
  app_.manage<update::UpdateState>();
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
  app_.try_state<update::UpdateState>()->progress = {1024, 4096, true};
  invoke_handler(make("app_update_progress", host::Json::object()));
  EXPECT_EQ(host::write_json(value_), R"({"received":1024,"total":4096,"installing":true})");
}

TEST_F(DispatcherCall, MissingStateIsRejectedNamingIt) {
  EXPECT_TRUE(invoke_handler(make("app_update_progress", host::Json::object())));
  EXPECT_EQ(answers_, 1);
  EXPECT_FALSE(ok_);
  EXPECT_NE(value_.get<std::string>().find("`state`"), std::string::npos);
}

// The update command runs as a task: its states are read in order, and its failures come back as
// the bare text.
TEST_F(DispatcherCall, UpdateReadsItsStatesAndAnswersFromItsTask) {
  auto answer = [this] {
    auto done = std::make_shared<std::promise<std::pair<bool, host::Json>>>();
    host::CommandCall call = make("app_update", host::Json::object());
    call.resolver = host::CommandResolver([done](bool ok, host::Json value) {
      done->set_value({ok, std::move(value)});
    });
    EXPECT_TRUE(invoke_handler(std::move(call)));
    return done->get_future().get();
  };
  auto [ok, value] = answer();
  EXPECT_FALSE(ok);
  EXPECT_NE(value.get<std::string>().find("`endpoint`"), std::string::npos) << value;

  app_.manage<UpdateEndpoint>(UpdateEndpoint{*host::Url::parse("http://127.0.0.1:1/api/app.php")});
  std::tie(ok, value) = answer();
  EXPECT_NE(value.get<std::string>().find("`state`"), std::string::npos) << value;

  app_.manage<update::UpdateState>();
  std::tie(ok, value) = answer();
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "Mise à jour impossible : the application has no updater");
}

TEST_F(DispatcherCall, OtherNamesAreNotHandledNorAnswered) {
  // The caller keeps its resolver to answer "not found" itself.
  for (const char* name : {"App_update_progress", "unknown"}) {
    host::CommandCall call = make(name, host::Json::object());
    host::CommandResolver kept = call.resolver;
    EXPECT_FALSE(invoke_handler(std::move(call)));
    EXPECT_FALSE(kept.answered()) << name;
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
  EXPECT_EQ(allowed.size(), kCommandCount);
}

}  // namespace
}  // namespace tivenza
