/*
 * Tests shell_boot against a loopback AccountServer by comparing the exact JSON text from to_json
 * and write_json, with the session file in a temporary folder. Each client's probe goes to a
 * loopback port, and when the site cannot be reached the reported unreachable kind follows from
 * whether that probe port accepts connections.
 */
#include "shell/boot_status.h"

#include <gtest/gtest.h>

#include "shell/account_server.h"

namespace tivenza::shell {
namespace {

using fixtures::AccountServer;
using fixtures::blocking_await;
using fixtures::closed_port;
using fixtures::loopback_settings;
using fixtures::SilentPort;
using fixtures::TempFolder;

class BootTest : public ::testing::Test {
 protected:
  // Set once for the whole suite, before any request is made.
  static void SetUpTestSuite() { fixtures::bypass_proxies(); }

  std::string boot(const AccountClient& client, const host::Url& site) {
    return host::write_json(to_json(blocking_await(shell_boot(client, site, store_, "0.4.6"))));
  }
  std::string boot() { return boot(client_, server_.site()); }

  AccountServer server_;
  AccountClient client_{loopback_settings(closed_port())};
  TempFolder temp_;
  // Declaration order matters: file_ needs temp_'s path and store_ needs file_.
  SessionPath file_ = session_file_in(temp_.path());
  SessionStore store_{file_};
};

TEST_F(BootTest, WithoutSessionSendsEmptyPairsAndSortsTheStatus) {
  // The repeated "z" comes out as 3, its last value; "B" sorts before "a" because upper-case bytes
  // are lower, and the non-ASCII name comes last.
  server_.reply("/app/api/status.php", 200,
                "{\"z\":1,\"session\":\"none\",\"\xC3\xA9\":true,\"B\":null,\"a\":{\"y\":2.5,"
                "\"b\":[{\"k\":1,\"c\":2}]},\"z\":3}");
  EXPECT_EQ(boot(),
            "{\"version\":\"0.4.6\",\"status\":{\"B\":null,\"a\":{\"b\":[{\"c\":2,\"k\":1}],\"y\":"
            "2.5},\"session\":\"none\",\"z\":3,\"\xC3\xA9\":true},\"unreachable\":null,"
            "\"username\":null}");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body, "user_id=&sid=&v=0.4.6");
}

TEST_F(BootTest, SessionIsForgottenOnlyWhenSuspendedOrRevoked) {
  const struct {
    std::string answer;
    bool forgotten;
  } cases[] = {
      {R"({"session":"suspended"})", true},
      {R"({"session":"revoked","x":1})", true},
      {R"({"session":"Suspended"})", false},
      {R"({"session":" revoked"})", false},
      {R"({"session":"expired"})", false},
      {R"({"session":7})", false},
      {R"({"session":["revoked"]})", false},
      {R"({"data":{"session":"revoked"}})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    // Saved again each round, since a forgetting case deleted the file.
    save_session(file_, Session{-42, "s1", "ana"});
    server_.reply("/app/api/status.php", 200, c.answer);
    // The expected status is the answer rewritten by the JSON writer, so only the spacing and
    // member order may differ from c.answer.
    const std::string status = host::write_json(*host::parse_json(c.answer));
    EXPECT_EQ(boot(), R"({"version":"0.4.6","status":)" + status + R"(,"unreachable":null,)" +
                          (c.forgotten ? R"("username":null})" : R"("username":"ana"})"))
        << c.answer;
    // A negative user_id is sent as stored; shell_boot checks nothing about it.
    EXPECT_EQ(server_.requests().back().body, "user_id=-42&sid=s1&v=0.4.6");
    EXPECT_EQ(load_session(file_).has_value(), !c.forgotten) << c.answer;
  }
}

TEST_F(BootTest, UnreachableKeepsTheSession) {
  save_session(file_, Session{42, "s1", "ana"});
  SilentPort probe;
  const host::Url nowhere =
      *host::Url::parse("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
  EXPECT_EQ(
      boot(AccountClient(loopback_settings(probe.port())), nowhere),
      R"({"version":"0.4.6","status":null,"unreachable":{"kind":"server"},"username":"ana"})");
  EXPECT_EQ(
      boot(AccountClient(loopback_settings(closed_port())), nowhere),
      R"({"version":"0.4.6","status":null,"unreachable":{"kind":"network"},"username":"ana"})");
  // An answer that is no object is no status either.
  server_.reply("/app/api/status.php", 500, R"(["session","revoked"])");
  EXPECT_EQ(
      boot(),
      R"({"version":"0.4.6","status":null,"unreachable":{"kind":"server"},"username":"ana"})");
  // None of the three unreachable boots cleared the file.
  EXPECT_TRUE(load_session(file_));
}

}  // namespace
}  // namespace tivenza::shell
