/*
 * Runs HttpClient end to end against a cpp-httplib loopback server with a fixed set of routes.
 * Each test builds its own Server through the fixture, sends requests with blocking_await (or
 * detached coroutines in the concurrency test), and checks the status, headers, body, final URL
 * and error kind that come back. The /echo route, and /hop/0 at the end of a redirect chain,
 * overwrite one shared Seen record under a mutex. A test therefore reads server_.seen() right
 * after the request it means to inspect, and a later request to those routes replaces what it
 * holds.
 */
#include "host/net/http_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "host/runtime/blocking_await.h"
#include "host/runtime/runtime.h"
#include "tests/fixtures/compression.h"
#include "tests/fixtures/loopback_server.h"

namespace host {
namespace {

using ::testing::HasSubstr;

using namespace std::chrono_literals;
using namespace std::string_literals;

using tivenza::fixtures::compress;

// Deterministic, so streamed and whole bodies can be compared with a fresh call: 1 << 20 = 1048576
// bytes cycling through letters by steps of 7, e.g. index 0 is 'a', 1 is 'h', 4 is 'c' (28 % 26 =
// 2).
std::string big_body() {
  std::string body(1 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>('a' + (i * 7) % 26);
  return body;
}

// The request that last reached the server.
struct Seen {
  std::string method;
  std::string body;
  httplib::Headers headers;
};

// A loopback server with every route the tests use.
class Server {
 public:
  Server() {
    // Enough workers that handlers parked in /stall-head and /stall-body, or the 40 simultaneous
    // requests of ManyConcurrentRequestsOnOneClient, don't take every thread the other requests
    // need.
    svr_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Handlers run on pool threads while the test thread calls seen(), hence the lock around
    // seen_.
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_ = {req.method, req.body, req.headers};
      res.set_content("ok", "text/plain");
    };
    svr_.Get("/echo", record);
    svr_.Post("/echo", record);
    // /hop/n answers 302 to /hop/(n-1) with a relative Location until n is 0, which records and
    // answers "ok": /hop/10 costs exactly 10 redirects.
    svr_.Get(R"(/hop/(\d+))", [this, record](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0)
        return record(req, res);
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
    });
    // Redirects to the address in the query's "to", with the status in "status" (302 without).
    auto away = [](const httplib::Request& req, httplib::Response& res) {
      res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 302;
      res.set_header("Location", req.get_param_value("to"));
    };
    svr_.Get("/away", away);
    svr_.Post("/away", away);
    // Echoes the Accept-Encoding the client sent in a response header, so the test can check what
    // was advertised as well as what was decoded.
    svr_.Get(R"(/coded/(gzip|deflate))", [](const httplib::Request& req, httplib::Response& res) {
      const std::string coding = req.matches[1];
      res.set_header("Content-Encoding", coding);
      res.set_content(compress(kPlain, coding == "gzip"), "text/plain");
      res.set_header("X-Seen-Accept-Encoding", req.get_header_value("Accept-Encoding"));
    });
    // Two headers whose names differ only in case, to check that lookup ignores case yet the list
    // keeps both in order with their spelling; the 11-byte body gives content_length() 11.
    svr_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_header("X-Mixed-Case", "first");
      res.set_header("x-mixed-case", "second");
      res.set_content("{\"error\":1}", "application/octet-stream");  // not compressed
    });
    svr_.Get(R"(/index/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.matches[1], "text/plain");
    });
    // The client's source port: equal ports on two responses mean they came over the same
    // connection.
    svr_.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    svr_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(big_body(), "application/octet-stream");
    });
    svr_.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      // No Content-Length is sent; the body goes out in 64 KiB pieces, 1048576 / 65536 = 16
      // writes, then done() on the next call.
      res.set_chunked_content_provider(
          "application/octet-stream", [body = big_body()](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            sink.write(body.data() + offset, std::min<size_t>(64 * 1024, body.size() - offset));
            return true;
          });
    });
    // Never answers, until the test ends.
    svr_.Get("/stall-head", [this](const httplib::Request&, httplib::Response& res) {
      // Blocks this worker until the server stops, so the response head never arrives while the
      // test runs.
      server_.wait_for_stop();
      res.set_content("late", "text/plain");
    });
    // Sends the head and a little of the body, then nothing until the test ends.
    server_.add_stalling_body("/stall-body");
    server_.start();
  }

  std::string url(std::string_view path) const { return server_.url(path); }

  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  static constexpr std::string_view kPlain = "decoded text, decoded text, decoded text\n";

 private:
  std::mutex mutex_;
  Seen seen_;
  tivenza::fixtures::LoopbackServer server_;  // last: stops before what its handlers use goes
  // Members initialise in declaration order, so server_ exists before this reference to its inner
  // server is bound.
  httplib::Server& svr_ = server_.http();
};

class HttpClientTest : public ::testing::Test {
 protected:
  // Set once before any test of the suite, in both spellings libcurl reads, so no request leaves
  // through a proxy.
  static void SetUpTestSuite() {
    // Loopback only, whatever proxy the environment names.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
  }

  Result<HttpResponse, HttpError> get(const HttpClient& client, std::string_view path) {
    return blocking_await(client.send({HttpMethod::Get, server_.url(path)}));
  }

  Server server_;
};

// The request's "x-client" matches the default "X-Client" regardless of case, so the server must
// see exactly one X-Client, holding the request's value.
TEST_F(HttpClientTest, SendsDefaultAndRequestHeadersAndTheFormBodyAsGiven) {
  HttpClientSettings settings;
  settings.user_agent = "Tester/1.0 (Linux)";
  settings.default_headers = {{"Accept", "*/*"}, {"X-Client", "default"}};
  HttpClient client(settings);
  // The s suffix keeps the embedded NUL and "tail" in the string, so the server's copy only
  // matches if the whole length was sent.
  const std::string body = "action=login&username=a%C2%B7b&password=p+w%26%3D\0tail"s;

  auto r = blocking_await(client.send({HttpMethod::Post,
                                       server_.url("/echo"),
                                       {{"Content-Type", "application/x-www-form-urlencoded"},
                                        {"Cookie", "qz_dev=PC+Windows"},
                                        {"x-client", "request"}},
                                       body}));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "ok");
  const Seen seen = server_.seen();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, body);
  // Expects exactly one header of that name and returns its value, or "<absent>" so a missing
  // header fails the comparison instead of dereferencing end().
  auto only = [&](const char* name) {
    EXPECT_EQ(seen.headers.count(name), 1u) << name;
    auto it = seen.headers.find(name);
    return it == seen.headers.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(only("User-Agent"), "Tester/1.0 (Linux)");
  EXPECT_EQ(only("Accept"), "*/*");
  EXPECT_EQ(only("X-Client"), "request");
  EXPECT_EQ(only("Cookie"), "qz_dev=PC+Windows");
  EXPECT_EQ(only("Content-Type"), "application/x-www-form-urlencoded");

  // A User-Agent given among the default headers is sent, once.
  HttpClient by_header({.default_headers = {{"User-Agent", "Player"}}});
  ASSERT_TRUE(get(by_header, "/echo").has_value());
  EXPECT_EQ(server_.seen().headers.count("User-Agent"), 1u);
  EXPECT_EQ(server_.seen().headers.find("User-Agent")->second, "Player");
}

TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  HttpClient client({});
  // A CR LF inside a value, a space in a name and an empty name must each fail before anything is
  // sent.
  for (HttpHeader bad :
       {HttpHeader{"X-A", "v\r\nX-Injected: 1"}, HttpHeader{"X A", "v"}, HttpHeader{"", "v"}}) {
    auto r = blocking_await(client.send({HttpMethod::Get, server_.url("/echo"), {bad}}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::Other);
  }
  // The fixture's Server is new for this test, so an empty method means no request reached it.
  EXPECT_EQ(server_.seen().method, "");  // nothing was sent
}

TEST_F(HttpClientTest, BuildRefusesSettingsThatCannotBeSent) {
  auto bad = HttpClient::build({.default_headers = {{"X-A", "v\r\nX-Injected: 1"}}});
  ASSERT_FALSE(bad.has_value());
  // The error names the header that cannot be sent.
  EXPECT_THAT(bad.error(), HasSubstr("X-A"));
  auto good = HttpClient::build({.default_headers = {{"Accept", "*/*"}}});
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_TRUE(get(*good, "/echo").has_value());
}

TEST_F(HttpClientTest, ReportsStatusHeadersAndFinalUrl) {
  HttpClient client({});
  auto r = get(client, "/missing");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "{\"error\":1}");
  EXPECT_EQ(r->url, server_.url("/missing"));
  ASSERT_NE(r->header("x-MIXED-case"), nullptr);
  // header() returns the first match, in received order.
  EXPECT_EQ(*r->header("x-MIXED-case"), "first");
  std::vector<std::string> names;
  for (const HttpHeader& h : r->headers) {
    if (h.name == "X-Mixed-Case" || h.name == "x-mixed-case")
      names.push_back(h.name);
  }
  EXPECT_THAT(names, ::testing::ElementsAre("X-Mixed-Case", "x-mixed-case"));
  // {"error":1} is 11 bytes.
  EXPECT_EQ(r->content_length(), 11u);
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects) {
  HttpClient client({});
  auto ten = get(client, "/hop/10");
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->url, server_.url("/hop/0"));
  EXPECT_EQ(ten->body, "ok");
  EXPECT_EQ(ten->header("Location"), nullptr);  // the final response's headers only

  // The 11th redirect goes past max_redirects; the chain never reached a final response, so
  // head_received stays false.
  auto eleven = get(client, "/hop/11");
  ASSERT_FALSE(eleven.has_value());
  EXPECT_EQ(eleven.error().kind, HttpErrorKind::TooManyRedirects);
  EXPECT_FALSE(eleven.error().head_received);
}

TEST_F(HttpClientTest, RefererOnRedirectCanBeSwitchedOff) {
  for (bool referer : {true, false}) {
    HttpClient client({.referer_on_redirect = referer});
    ASSERT_TRUE(get(client, "/hop/1").has_value());
    const httplib::Headers seen = server_.seen().headers;
    if (referer) {
      ASSERT_EQ(seen.count("Referer"), 1u);
      // The Referer is the full URL that redirected, /hop/1, as both hops share one origin.
      EXPECT_EQ(seen.find("Referer")->second, server_.url("/hop/1"));
    } else {
      EXPECT_EQ(seen.count("Referer"), 0u);
    }
  }
}

TEST_F(HttpClientTest, SameOriginHeadersStayWithTheOriginThroughRedirects) {
  // Another port makes another origin.
  Server other;  // another port: another origin
  HttpClient client({.default_headers = {{"X-Default", "d"}}});
  auto send = [&](const std::string& url) {
    HttpRequest request(HttpMethod::Get, url, {{"X-Plain", "p"}, {"Cookie", "c=1"}});
    request.same_origin_headers = {{"X-Key", "secret"}};
    return blocking_await(client.send(std::move(request)));
  };
  auto has = [](const Seen& seen, const char* name) { return seen.headers.count(name) == 1; };

  // Within the origin, through redirects: every header.
  ASSERT_TRUE(send(server_.url("/hop/2")));
  EXPECT_TRUE(has(server_.seen(), "X-Key"));
  EXPECT_TRUE(has(server_.seen(), "Cookie"));

  // Elsewhere: the others, not the key; and back at the origin, the key again.
  auto away = send(server_.url("/away?to=") + other.url("/echo"));
  ASSERT_TRUE(away) << away.error().message;
  EXPECT_EQ(away->url, other.url("/echo"));
  EXPECT_FALSE(has(other.seen(), "X-Key"));
  EXPECT_FALSE(has(other.seen(), "Cookie"));
  EXPECT_TRUE(has(other.seen(), "X-Plain"));
  EXPECT_TRUE(has(other.seen(), "X-Default"));
  // The chain origin, other, origin: the inner address is percent-encoded so its own ?to= stays
  // one query value of the outer /away.
  const std::string back = other.url("/away?to=") + server_.url("/echo");
  auto returned = send(server_.url("/away?to=") + httplib::detail::encode_query_param(back));
  ASSERT_TRUE(returned) << returned.error().message;
  EXPECT_EQ(returned->url, server_.url("/echo"));
  EXPECT_TRUE(has(server_.seen(), "X-Key"));
}

TEST_F(HttpClientTest, APostRedirectedBy303BecomesAGetAnd307KeepsIt) {
  HttpClient client({});
  // 303 must turn the POST into a GET with no body and no Content-Type; 307 must keep the method,
  // body and Content-Type.
  for (auto [status, method, body] :
       {std::tuple{"303", "GET", ""}, std::tuple{"307", "POST", "a=1"}}) {
    auto r = blocking_await(client.send({HttpMethod::Post,
                                         server_.url("/away?status=") + status + "&to=/echo",
                                         {{"Content-Type", "application/x-www-form-urlencoded"}},
                                         "a=1"}));
    ASSERT_TRUE(r) << r.error().message;
    const Seen seen = server_.seen();
    EXPECT_EQ(seen.method, method) << status;
    EXPECT_EQ(seen.body, body) << status;
    EXPECT_EQ(seen.headers.count("Content-Type"), std::string(method) == "POST" ? 1u : 0u);
  }
}

TEST_F(HttpClientTest, DecodesGzipAndDeflateBodies) {
  HttpClient client({});
  // accept_encoding is on by default, so the client advertises "gzip, deflate" and decodes both.
  for (const char* path : {"/coded/gzip", "/coded/deflate"}) {
    auto r = get(client, path);
    ASSERT_TRUE(r.has_value()) << path << ": " << r.error().message;
    EXPECT_EQ(r->body, Server::kPlain) << path;
    ASSERT_NE(r->header("X-Seen-Accept-Encoding"), nullptr);
    EXPECT_EQ(*r->header("X-Seen-Accept-Encoding"), "gzip, deflate");
  }
}

TEST_F(HttpClientTest, TimeOutTellsWhetherTheHeadHadArrived) {
  // The head of /stall-body comes at once; its time-out leaves room for it on a busy machine.
  struct Case {
    const char* path;
    std::chrono::milliseconds timeout;
    bool head_received;
  } cases[] = {{"/stall-head", 300ms, false}, {"/stall-body", 5000ms, true}};
  for (const Case& c : cases) {
    HttpClient client({.total_timeout = c.timeout});
    auto r = get(client, c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_TRUE(r.error().is_timeout()) << c.path << ": " << r.error().message;
    EXPECT_EQ(r.error().head_received, c.head_received) << c.path;
  }
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectError) {
  // A port that was free a moment ago and has no listener.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 in the value-initialised address lets the kernel choose a free port; getsockname reads
  // it back, and close frees it without listening, so a connect there is refused.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);

  HttpClient client({});
  auto r = blocking_await(
      client.send({HttpMethod::Get, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpErrorKind::Connect) << r.error().message;
  EXPECT_FALSE(r.error().is_timeout());
  EXPECT_FALSE(r.error().head_received);
}

TEST_F(HttpClientTest, ManyConcurrentRequestsOnOneClient) {
  constexpr int kRequests = 40;
  HttpClient client({});
  // Sized before the coroutines start and written one slot per coroutine, so no reallocation or
  // lock is needed; the latch orders the writes before the reads.
  std::vector<std::string> bodies(kRequests);
  std::latch done(kRequests);
  auto fetch = [&](int i) -> asio::awaitable<void> {
    auto r = co_await client.send({HttpMethod::Get, server_.url("/index/" + std::to_string(i))});
    bodies[i] = r ? r->body : "error: " + r.error().message;
    done.count_down();
  };
  for (int i = 0; i < kRequests; ++i)
    spawn_detached(fetch(i));
  done.wait();
  // Each body must equal its own index, showing no response was handed to another request.
  for (int i = 0; i < kRequests; ++i)
    EXPECT_EQ(bodies[i], std::to_string(i));
}

TEST_F(HttpClientTest, ReusesConnectionsWithinAClientOnly) {
  HttpClient a({});
  HttpClient b({});
  auto first = get(a, "/port");
  auto again = get(a, "/port");
  auto other = get(b, "/port");
  ASSERT_TRUE(first && again && other);
  // Same source port: the second request reused a's connection; b's differs because it has its own
  // pool.
  EXPECT_EQ(first->body, again->body);
  EXPECT_NE(first->body, other->body);
}

TEST_F(HttpClientTest, StreamingHandsEveryChunkWithTheHead) {
  HttpClient client({});
  for (const char* path : {"/big", "/big-chunked"}) {
    std::string received;
    // One entry per chunk, so the check below covers the head that every chunk was handed.
    std::vector<std::optional<uint64_t>> totals;
    auto r = blocking_await(
        client.send_streaming({HttpMethod::Get, server_.url(path)},
                              [&](const HttpResponseHead& head, std::string_view chunk) {
                                EXPECT_EQ(head.status, 200);
                                totals.push_back(head.content_length());
                                received.append(chunk);
                              }));
    ASSERT_TRUE(r.has_value()) << path << ": " << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(received == big_body()) << path << ": " << received.size() << " bytes";
    ASSERT_FALSE(totals.empty());
    const std::optional<uint64_t> want =
        std::string_view(path) == "/big" ? std::optional<uint64_t>(1 << 20) : std::nullopt;
    EXPECT_THAT(totals, ::testing::Each(want)) << path;
  }

  // The callback throws on its first chunk, which only comes once the head has arrived, so the
  // error must carry the exception's text and head_received.
  auto thrown = blocking_await(client.send_streaming(
      {HttpMethod::Get, server_.url("/big")},
      [](const HttpResponseHead&, std::string_view) { throw std::runtime_error("disk full"); }));
  ASSERT_FALSE(thrown.has_value());
  EXPECT_THAT(thrown.error().message, HasSubstr("disk full"));
  EXPECT_TRUE(thrown.error().head_received);
}

}  // namespace
}  // namespace host
