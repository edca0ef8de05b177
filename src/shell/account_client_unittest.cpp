/*
 * Runs post_account_form against local test servers and checks the exact request bytes, how the
 * path is resolved, which bodies become answers and which redirects are followed. The default
 * client's probe points at a closed port, so any "server" result in the first tests also shows
 * that no probe was needed; only the last tests open a port for the probe to tell "server" from
 * "network".
 */
#include "shell/account_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/account_server.h"

namespace tivenza::shell {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using fixtures::AccountServer;
using fixtures::blocking_await;
using fixtures::closed_port;
using fixtures::loopback_settings;
using fixtures::RawServer;
using fixtures::SilentPort;

class AccountClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixtures::bypass_proxies(); }

  // A client whose probe would answer "network": a "server" result shows that no probe ran.
  AccountClient client_{loopback_settings(closed_port())};
};

// An answer becomes "answer"; a failure becomes its kind, for one-line comparisons.
std::string kind_of(const AccountReply& reply) {
  const auto* u = std::get_if<Unreachable>(&reply);
  return u ? u->kind : "answer";
}

TEST_F(AccountClientTest, SendsTheFormWithTheDeviceCookieAndUserAgent) {
  // The body is `{"a":1}` plus a newline, the 8 bytes that Content-Length announces.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n{\"a\":1}\n");
  FormPairs pairs = {{"action", "login"}, {"username", "a b&c=d+\u00e9"}, {"password", ""}};
  AccountReply reply =
      blocking_await(post_account_form(client_, server.site(), "api/auth.php", pairs));
  ASSERT_EQ(kind_of(reply), "answer");
  EXPECT_EQ(host::write_json(std::get<host::Json>(reply)), R"({"a":1})");

  ASSERT_EQ(server.requests().size(), 1u);
  const std::string raw = server.requests()[0];
  const size_t head_end = raw.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = raw.substr(0, head_end + 2);
  // Space becomes "+", and "&", "=", "+" and the accented letter are percent-encoded; the empty
  // password still keeps its "=".
  EXPECT_EQ(raw.substr(head_end + 4), "action=login&username=a+b%26c%3Dd%2B%C3%A9&password=");
  // The raw server's site address ends in "/app/", so the relative path lands under it.
  EXPECT_TRUE(head.starts_with("POST /app/api/auth.php HTTP/1.1\r\n")) << head;
  EXPECT_THAT(head, ::testing::HasSubstr("\r\nUser-Agent: TivenzaDesktop/0.4.6 (Windows)\r\n"));
  const size_t type = head.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n");
  const size_t cookie = head.find("\r\nCookie: qz_dev=PC+Windows+%C2%B7+App+0.4.6\r\n");
  ASSERT_NE(type, std::string::npos) << head;
  ASSERT_NE(cookie, std::string::npos) << head;
  // Content-Type must come before Cookie in the request head.
  EXPECT_LT(type, cookie);
  EXPECT_EQ(head.find("Cookie:"), head.rfind("Cookie:")) << "one Cookie header only";
}

TEST_F(AccountClientTest, ResolvesThePathAgainstTheSiteAddress) {
  AccountServer server;
  const struct {
    const char* site_path;
    const char* request_path;
  } cases[] = {{"/app/", "/app/api/status.php"},
               {"/app", "/api/status.php"},
               {"", "/api/status.php"},
               {"/a/b/index.php?x=1", "/a/b/api/status.php"}};
  // The path follows relative URL rules: after "/app/" it goes under that directory, after "/app"
  // it replaces the last segment, and a query on the base is dropped.
  for (const auto& c : cases) {
    server.reply(c.request_path, 200, "{}");
    AccountReply reply = blocking_await(
        post_account_form(client_, server.site(c.site_path), "api/status.php", {{"v", "0.4.6"}}));
    EXPECT_EQ(kind_of(reply), "answer") << c.site_path;
    EXPECT_EQ(server.requests().back().path, c.request_path);
    EXPECT_EQ(server.requests().back().body, "v=0.4.6");
  }
  // An address that takes no relative path: no request, no probe.
  AccountReply reply = blocking_await(
      post_account_form(client_, *host::Url::parse("data:text/plain,x"), "api/auth.php", {}));
  // "server" and not "network" shows that the probe, which points at a closed port, never ran.
  EXPECT_EQ(kind_of(reply), "server");
}

TEST_F(AccountClientTest, AnswerIsExactlyOneJsonObjectWhateverTheStatus) {
  AccountServer server;
  // An answer of the most that is kept; one byte more is not read to its end.
  const std::string longest = "{\"a\":\"" + std::string(kMaxAccountAnswerBytes - 8, 'x') + "\"}";
  const struct {
    int status;
    std::string body;
    // Answers come from write_json, so a kept key order such as {"b":1,"a":2} shows the parser
    // keeps members in order.
    std::string expected;  // the answer written back, or the kind
  } cases[] = {
      {500, R"({"success":false,"error":"Erreur"})", R"({"success":false,"error":"Erreur"})"},
      {404, R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
      {200, " \r\n{\"a\":1} \n\t\r\n", R"({"a":1})"},
      {200, "{\"s\":\"a\xFF\xC3(b\"}", "{\"s\":\"a\xEF\xBF\xBD\xEF\xBF\xBD(b\"}"},
      {200, "[1,2]", "server"},
      {200, R"("text")", "server"},
      {200, "42", "server"},
      {200, "null", "server"},
      {200, "", "server"},
      {200, "<!doctype html><html><body>Erreur</body></html>", "server"},
      {200, "{\"a\":1}x", "server"},
      {200, "{\"a\":1}{}", "server"},
      {200, "\xEF\xBB\xBF{\"a\":1}", "server"},
      {500, "{\"a\":", "server"},
      // Nesting beyond the reader's bound is no answer, however deep.
      {200, "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}", "server"},
      {200, "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}", "server"},
      {200, "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}"},
      {200, longest, longest},
      {200, longest + " ", "server"},
  };
  for (const auto& c : cases) {
    server.reply("/api/auth.php", c.status, c.body);
    AccountReply reply =
        blocking_await(post_account_form(client_, server.site("/"), "api/auth.php", {}));
    // A JSON answer is written back to text; a failure becomes its kind, so both compare with
    // `expected`.
    const std::string got = std::holds_alternative<host::Json>(reply)
                                ? host::write_json(std::get<host::Json>(reply))
                                : kind_of(reply);
    // Some texts are a megabyte long: their beginnings tell enough.
    EXPECT_TRUE(got == c.expected)
        << "got " << got.substr(0, 80) << ", not " << c.expected.substr(0, 80) << ", for "
        << c.status << " " << c.body.substr(0, 80);
  }
}

TEST_F(AccountClientTest, BodyThatCannotBeReadIsServerWithoutProbe) {
  // The head promises 100 bytes; the connection closes after 10.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":1234");
  AccountReply reply =
      blocking_await(post_account_form(client_, server.site(), "api/auth.php", {}));
  EXPECT_EQ(kind_of(reply), "server");
}

TEST_F(AccountClientTest, RedirectsAreFollowedWithinTheSitesOriginOnly) {
  AccountServer site;
  // Same host but another port, so a redirect to it leaves the site's origin and must be refused.
  AccountServer other;  // another port: another origin
  const std::string form = "action=login&username=d%C3%A9mo&password=p%40ss+%26%3D";
  other.reply("/api/auth.php", 200, R"({"success":true,"username":"intrus"})");
  site.reply("/app/api/moved.php", 200, R"({"success":true,"username":"demo"})");
  const struct {
    int status;
    std::string location;
    std::string expected;  // the answer's username ("" when it has none), or the kind
  } cases[] = {
      {307, "/app/api/moved.php", "demo"},
      {308, site.url("/app/api/moved.php"), "demo"},
      {307, other.url("/api/auth.php"), "server"},
      {308, other.url("/api/auth.php"), "server"},
      {302, other.url("/api/auth.php"), "server"},
      {303, "//localhost:" + std::to_string(site.port()) + "/app/api/moved.php", "server"},
      // No redirect: the response itself (a 304 has no body).
      {304, other.url("/api/auth.php"), "server"},
      {300, other.url("/api/auth.php"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    const size_t before = site.requests().size();
    site.reply("/app/api/auth.php", c.status, "{}", c.location);
    AccountReply reply = blocking_await(post_account_form(
        client_, site.site(), "api/auth.php",
        {{"action", "login"}, {"username", "d\u00e9mo"}, {"password", "p@ss &="}}));
    const auto* answer = std::get_if<host::Json>(&reply);
    EXPECT_EQ(answer ? answer->value("username", "") : kind_of(reply), c.expected);
    const auto requests = site.requests();
    // A followed redirect adds one request to the site; a refused one or a plain response adds
    // none.
    ASSERT_EQ(requests.size(), before + (c.expected == "demo" ? 2 : 1));
    EXPECT_EQ(requests.back().body, form);
    // Each request, the redirected one included, carries exactly one Cookie header.
    EXPECT_EQ(requests.back().headers.count("Cookie"), 1u);
  }
  // No refused redirect ever reached the other server.
  EXPECT_TRUE(other.requests().empty());
}

// When no reply head comes back, the probe decides: an open probe port gives "server", a closed
// one "network".
TEST_F(AccountClientTest, FailureToSendAsksTheProbe) {
  SilentPort probe_open;
  const uint16_t probe_closed = closed_port();
  SilentPort silent_site;
  const uint16_t closed_site = closed_port();
  const struct {
    uint16_t site_port;
    uint16_t probe_port;
    const char* kind;
  } cases[] = {
      {closed_site, probe_open.port(), "server"},
      {closed_site, probe_closed, "network"},
      // Accepts the connection and never answers: the whole-request time-out.
      {silent_site.port(), probe_open.port(), "server"},
      {silent_site.port(), probe_closed, "network"},
  };
  for (const auto& c : cases) {
    AccountClientSettings settings = loopback_settings(c.probe_port);
    // Kept short so the silent site's cases end quickly.
    settings.total_timeout = 300ms;
    AccountClient client(settings);
    const host::Url site =
        *host::Url::parse("http://127.0.0.1:" + std::to_string(c.site_port) + "/");
    AccountReply reply = blocking_await(post_account_form(client, site, "api/auth.php", {}));
    EXPECT_EQ(kind_of(reply), c.kind) << c.site_port << " probe " << c.probe_port;
  }
}

TEST(InternetReachable, ConnectsToTheProbeHostsFirstAddress) {
  SilentPort open;
  // loopback_settings points the probe at the given local port, so an open one connects and a
  // closed one is refused.
  EXPECT_TRUE(internet_reachable(loopback_settings(open.port())));
  EXPECT_FALSE(internet_reachable(loopback_settings(closed_port())));
}

// Checks the default time-outs and probe port, and the exact text of the device cookie and of a
// failure kind.
TEST(AccountClientSettings, DefaultsAndRecords) {
  AccountClientSettings s;
  EXPECT_EQ(s.connect_timeout, 10s);
  EXPECT_EQ(s.total_timeout, 20s);
  EXPECT_EQ(s.probe_port, 80);
  EXPECT_EQ(s.probe_timeout, 4s);
  EXPECT_EQ(device_cookie(), "qz_dev=PC+Windows+%C2%B7+App+0.4.6");
  EXPECT_EQ(host::write_json(to_json(Unreachable::network())), R"({"kind":"network"})");
}

}  // namespace
}  // namespace tivenza::shell
