/*
 * Tests login and password change against an AccountServer fixture on loopback. The tests check
 * the form body that is sent, how each reply shape maps to a LoginReply, and what is stored. The
 * fixture routes every call through one store backed by a temporary file. Login results are
 * compared as to_json text, so absent fields appear as null.
 */
#include "shell/sign_in.h"

#include <gtest/gtest.h>

#include "host/base/files.h"
#include "shell/account_server.h"

namespace tivenza::shell {
namespace {

using fixtures::AccountServer;
using fixtures::blocking_await;
using fixtures::closed_port;
using fixtures::loopback_settings;
using fixtures::SilentPort;
using fixtures::TempFolder;

// The to_json text of a successful login with must_change false.
constexpr const char* kOk = R"({"ok":true,"error":null,"must_change":false,"unreachable":null})";

class SignInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixtures::bypass_proxies(); }

  // Runs the coroutine to completion, so each test reads the result and the store synchronously.
  LoginReply login(std::string username = "ana", std::string password = "pw") {
    return blocking_await(shell_login(client_, server_.site(), store_, username, password));
  }
  std::optional<std::string> set_password(const AccountClient& client, const host::Url& site) {
    return blocking_await(shell_set_password(client, site, store_, "old", "n&w=\u00e9"));
  }
  std::optional<std::string> set_password() { return set_password(client_, server_.site()); }

  // Declaration order matters: file_ is built from temp_, and store_ from file_, so these members
  // must stay in this order.
  AccountServer server_;
  AccountClient client_{loopback_settings(closed_port())};
  TempFolder temp_;
  SessionPath file_ = session_file_in(temp_.path() / "data");
  SessionStore store_{file_};
};

TEST_F(SignInTest, LoginPostsTheCredentialsInOrder) {
  server_.reply("/app/api/auth.php", 200, R"({"success":false})");
  // Checks the form encoding. A space becomes '+', '&' becomes %26, '=' becomes %3D, '+' becomes
  // %2B, and é is sent as its UTF-8 bytes %C3%A9. The fields keep the order action, username,
  // password.
  login("a b", "p&=\u00e9+");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body, "action=login&username=a+b&password=p%26%3D%C3%A9%2B");
}

TEST_F(SignInTest, LoginReadsTheAnswer) {
  const struct {
    std::string answer;
    std::string reply;
    std::optional<Session> stored;
  } cases[] = {
      {R"({"success":true,"data":{"user":{"id":42,"username":"ana"},"sid":"s1"}})", kOk,
       Session{42, "s1", "ana"}},
      {R"({"data":{"sid":"s1","must_change":true,"user":{"username":"ana","id":42}},"success":true})",
       R"({"ok":true,"error":null,"must_change":true,"unreachable":null})",
       Session{42, "s1", "ana"}},
      {R"({"success":true,"must_change":true,"data":{"user":{"id":42},"sid":"s1"}})", kOk,
       Session{42, "s1", ""}},
      {R"({"success":true,"data":{"user":{"id":42,"username":7},"sid":"s1","must_change":"true"}})",
       kOk, Session{42, "s1", ""}},
      {R"({"success":true,"data":{"user":{"id":42.0},"sid":"s1"}})",
       R"({"ok":false,"error":"Réponse inattendue du serveur.","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":true,"data":{"user":{"id":"42"},"sid":"s1"}})",
       R"({"ok":false,"error":"Réponse inattendue du serveur.","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":true,"data":{"user":{"id":0},"sid":"s1"}})",
       R"({"ok":false,"error":"Réponse inattendue du serveur.","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":true,"data":{"user":{"id":-5},"sid":"s1"}})",
       R"({"ok":false,"error":"Réponse inattendue du serveur.","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":true,"data":{"user":{"id":18446744073709551615},"sid":"s1"}})",
       R"({"ok":false,"error":"Réponse inattendue du serveur.","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":true,"data":{"user":{"id":42}}})",
       R"({"ok":false,"error":"Réponse inattendue du serveur.","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":true,"data":{"user":{"id":42},"sid":""}})",
       R"({"ok":false,"error":"Réponse inattendue du serveur.","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":true,"data":[{"user":{"id":42},"sid":"s1"}]})",
       R"({"ok":false,"error":"Réponse inattendue du serveur.","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":"true","error":"Compte inconnu"})",
       R"({"ok":false,"error":"Compte inconnu","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":1,"data":{"user":{"id":42},"sid":"s1"}})",
       R"({"ok":false,"error":"Connexion impossible.","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":false,"error":""})",
       R"({"ok":false,"error":"","must_change":false,"unreachable":null})", std::nullopt},
      {R"({"success":false})",
       R"({"ok":false,"error":"Connexion impossible.","must_change":false,"unreachable":null})",
       std::nullopt},
      {R"({"success":false,"error":7})",
       R"({"ok":false,"error":"Connexion impossible.","must_change":false,"unreachable":null})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the file first, so the stored result reflects only this case's answer.
    clear_session(file_);
    server_.reply("/app/api/auth.php", 200, c.answer);
    EXPECT_EQ(host::write_json(to_json(login())), c.reply) << c.answer;
    EXPECT_EQ(load_session(file_), c.stored) << c.answer;
  }
}

TEST_F(SignInTest, FailedLoginKeepsTheStoredSession) {
  save_session(file_, Session{9, "old", "bob"});
  const std::string before = *host::read_file(*file_);
  // Each answer is refused differently: an explicit failure, an id of 0, and a top-level array
  // with no success member. In every case the old file stays byte-for-byte the same.
  for (const char* answer : {R"({"success":false,"error":"Non"})",
                             R"({"success":true,"data":{"user":{"id":0},"sid":"s"}})", "[]"}) {
    server_.reply("/app/api/auth.php", 200, answer);
    EXPECT_FALSE(login().ok);
    EXPECT_EQ(*host::read_file(*file_), before);
  }
}

TEST_F(SignInTest, LoginWhenUnreachable) {
  SilentPort probe;
  const host::Url nowhere =
      *host::Url::parse("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
  const struct {
    uint16_t probe_port;
    const char* reply;
  } cases[] = {
      {probe.port(),
       R"({"ok":false,"error":null,"must_change":false,"unreachable":{"kind":"server"}})"},
      {closed_port(),
       R"({"ok":false,"error":null,"must_change":false,"unreachable":{"kind":"network"}})"},
  };
  for (const auto& c : cases) {
    AccountClient client(loopback_settings(c.probe_port));
    LoginReply reply = blocking_await(shell_login(client, nowhere, store_, "ana", "pw"));
    EXPECT_EQ(host::write_json(to_json(reply)), c.reply);
    EXPECT_EQ(load_session(file_), std::nullopt);
  }
}

TEST_F(SignInTest, SetPasswordNeedsAStoredSession) {
  // With no stored session the message comes from the store check, and the server sees no request.
  EXPECT_EQ(set_password(), "Session expirée : reconnecte-toi.");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SignInTest, SetPasswordPostsTheSessionAndReadsTheAnswer) {
  // A negative stored id still counts as a session here. Only login rejects non-positive ids.
  save_session(file_, Session{-7, "ab12", "ana"});
  const std::string before = *host::read_file(*file_);
  const struct {
    std::string answer;
    std::optional<std::string> result;
  } cases[] = {
      {R"({"success":true})", std::nullopt},
      {R"({"success":false,"error":"Mot de passe actuel incorrect."})",
       "Mot de passe actuel incorrect."},
      {R"({"success":"true","error":""})", ""},
      {R"({"success":false})", "Changement impossible."},
      {R"({"error":["x"]})", "Changement impossible."},
      {"<html></html>", "Serveur injoignable : réessaie dans un instant."},
  };
  for (const auto& c : cases) {
    server_.reply("/app/api/auth.php", 200, c.answer);
    EXPECT_EQ(set_password(), c.result) << c.answer;
    EXPECT_EQ(server_.requests().back().body,
              "action=set_password&user_id=-7&sid=ab12&current_password=old&new_password=n%26w%"
              "3D%C3%A9");
    // A password change never rewrites the stored session, whatever the answer.
    EXPECT_EQ(*host::read_file(*file_), before);
  }
}

TEST_F(SignInTest, SetPasswordWhenUnreachable) {
  save_session(file_, Session{42, "s", "ana"});
  SilentPort probe;
  const host::Url nowhere =
      *host::Url::parse("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
  for (uint16_t probe_port : {probe.port(), closed_port()}) {
    AccountClient client(loopback_settings(probe_port));
    EXPECT_EQ(set_password(client, nowhere), "Serveur injoignable : réessaie dans un instant.");
  }
}

}  // namespace
}  // namespace tivenza::shell
