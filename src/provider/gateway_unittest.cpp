/*
 * Drives handle_provider_request end to end against loopback servers and checks each reply as the
 * page would see it. Upstream plays the provider: an httplib server with one route per case, which
 * counts hits and keeps the last headers per path. Its /hold routes block until the test releases
 * them and log their arrivals, so that permit order can be read back. RawReplyServer sends fixed
 * bytes for a reply the library would not write. GatewayTest pairs one Upstream with a Gateway
 * built from the production settings, and tests that need other limits build their own Gateway
 * beside it.
 */
#include "provider/gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "provider/body_buffer.h"
#include "provider/provider_client.h"
#include "provider/provider_request.h"
#include "provider/provider_response.h"
#include "tests/fixtures/compression.h"
#include "tests/fixtures/endless_redirect.h"
#include "tests/fixtures/loopback_server.h"
#include "tests/fixtures/wire_tap.h"

namespace tivenza::provider {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

// The origin of the pages that the gateway serves in these tests.
constexpr std::string_view kSite = "https://tivenza.app";
// Served gzip-coded by /gzip; the page must get these exact bytes back, decoded.
constexpr std::string_view kPlain = "#EXTM3U\n#EXTINF:-1,Chaine 1\nhttp://stream/1\n";
// The expected 502 bodies: the first for a failed connection, build or read, the second for a
// time-out.
constexpr std::string_view kUnreachableBody = R"({"error":"Serveur du fournisseur injoignable"})";
constexpr std::string_view kTimeoutBody =
    R"j({"error":"Le fournisseur ne répond pas (délai dépassé)"})j";

std::string gzip(std::string_view data) {
  // Lets routes serve a body that really is gzip under a Content-Encoding header.
  return fixtures::compress(data);
}

// Copies the bytes into a string so that bodies compare directly against string literals.
std::string text_of(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The whole target becomes the form-encoded value of u; `more` is appended as it stands, so
// callers pass already encoded pairs such as &k=img.
std::string provider_url(std::string_view target, std::string_view more = "") {
  return "provider://localhost/?u=" + host::form_urlencode_bytes(target) + std::string(more);
}

// A reply as the page would get it.
struct Answer {
  // Becomes ready once the gateway answers through `responder`.
  std::future<host::SchemeResponse> reply;
  host::SchemeResponder responder;
};

// `cancelled`, when given, is the page giving the request up.
Answer answer(std::function<void()> on_answer = {},
              std::shared_ptr<const std::atomic<bool>> cancelled = nullptr) {
  // Shared because the responder's callback holds its own copy; std::promise::set_value throws on
  // a second call, so a request answered twice does not pass unnoticed.
  auto promise = std::make_shared<std::promise<host::SchemeResponse>>();
  auto future = promise->get_future();
  return {std::move(future), host::SchemeResponder(
                                 [promise, on_answer](host::SchemeResponse r) {
                                   // Runs before the value is set, so an event it logs is already
                                   // in the Upstream's log by the time the test's wait on the
                                   // future returns.
                                   if (on_answer)
                                     on_answer();
                                   promise->set_value(std::move(r));
                                 },
                                 std::move(cancelled))};
}

// Whether a reply has come, waiting for it up to a bound that only limits a failure.
bool arrives(const std::future<host::SchemeResponse>& reply) {
  // A reply slower than 30 s counts as missing; a ready one returns at once, so passing tests do
  // not wait.
  return reply.wait_for(30s) == std::future_status::ready;
}

// Whether `condition` comes to hold, asking it every 10 ms up to a bound that only limits a
// failure.
bool eventually(const std::function<bool()>& condition) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    if (condition())
      return true;
  }
  // One last check after the deadline, so a condition met during the final sleep still counts.
  return condition();
}

// The provider: every route the tests use, counting the requests of each path.
class Upstream {
 public:
  Upstream() {
    // Each /hold request blocks a pool thread until released, so the pool needs room for every
    // request held at once, with threads left over for the other routes.
    svr_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Runs before routing for every request: counts it under its path and keeps its headers, then
    // returns Unhandled so that the matching route still answers.
    svr_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      ++hits_[req.path];
      last_[req.path] = req.headers;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    svr_.Get("/list.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"channels":[1,2]})", "application/json; charset=utf-8");
    });
    svr_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<h1>introuvable</h1>", "text/html");
    });
    svr_.Get("/logo.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("PNG-BYTES", "image/png");
    });
    // An image type in capitals, which must still pass as an image for a request without an
    // Origin.
    svr_.Get("/upper.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("raw", "IMAGE/PNG");
    });
    svr_.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("none", "image/png");
    });
    svr_.Get("/script.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("window.secret = 1;", "text/javascript");
    });
    svr_.Get("/empty.css", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "text/css");
    });
    // A type that is only the word image, with no subtype, which must not pass as an image.
    svr_.Get("/imagery", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("raw", "image");
    });
    svr_.Get("/partial.png", [](const httplib::Request&, httplib::Response& res) {
      // A 2xx status other than 200: still cacheable for an image request, and served as 200 once
      // it comes from the cache.
      res.status = 203;
      res.set_content("PNG-203", "image/png");
    });
    svr_.Get("/latin-type", [](const httplib::Request&, httplib::Response& res) {
      // A type with bytes outside visible ASCII, which the gateway replaces with
      // application/octet-stream.
      res.set_content("raw", "image/png; name=\xE9t\xE9");
    });
    svr_.Get("/tab-type", [](const httplib::Request&, httplib::Response& res) {
      // A tab is the one control character the gateway relays inside a type.
      res.set_content("raw", "text/plain;\tcharset=utf-8");
    });
    svr_.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
      // The client advertises gzip and decodes it; the page must get the plain bytes with no
      // Content-Encoding header.
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip(kPlain), "audio/x-mpegurl");
    });
    svr_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // A body cut short: the stream stops after 10 of the 1000 announced bytes, which the client
      // sees as a failed read.
      res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("0123456789", 10);
        return false;  // the connection ends after 10 of the 1000 bytes
      });
    });
    // /hop/n redirects n times before answering, so /hop/10 needs ten redirects and /hop/11
    // eleven.
    svr_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1]);
      if (n == 0)
        return res.set_content("arrived", "text/plain");
      res.status = 302;
      res.set_header("Location", "/hop/" + std::to_string(n - 1));
    });
    svr_.Get(R"(/echo/.*)", [](const httplib::Request& req, httplib::Response& res) {
      // Echoes the request target as the provider received it, showing how the u value was decoded
      // and the target re-encoded.
      res.set_content(req.target, "text/plain");
    });
    svr_.Get("/auth", [](const httplib::Request& req, httplib::Response& res) {
      // Echoes the Authorization header, so a test can read what the target's credentials became.
      res.set_content(req.get_header_value("Authorization"), "text/plain");
    });
    // Answers only once the test releases it (or ends).
    svr_.Get(R"(/hold/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      std::unique_lock lock(mutex_);
      events_.push_back("arrived " + name);
      changed_.notify_all();
      // Waits until the test releases this name or the Upstream is being destroyed; the notify
      // just before wakes any wait_arrived() in progress.
      changed_.wait(lock, [&] { return ending_ || released_.contains(name); });
      res.set_content("held " + name, "image/png");
    });
    // 600 KiB, with its length announced.
    svr_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // 600 << 10 is 614400 bytes, sent with a Content-Length. Under next_body_capacity's rule, an
      // announced length under 4 MiB sizes the first block, so 600 KiB is charged at once.
      res.set_content(std::string(600 << 10, '#'), "audio/x-mpegurl");
    });
    // 2 MiB of zeros in a few KiB of gzip.
    svr_.Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      // 2 << 20 zeros compress to a few KiB on the wire, but decoded they pass the 1 MiB limit of
      // the budget test.
      res.set_content(gzip(std::string(2 << 20, '\0')), "audio/x-mpegurl");
    });
    // A length of that many KiB announced, 10 bytes sent, then nothing until the test ends.
    svr_.Get(R"(/announce/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      // The number in the path is in KiB: /announce/16384 announces 16 MiB.
      const size_t size = std::stoul(req.matches[1]) << 10;
      res.set_content_provider(size, "audio/x-mpegurl",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first call sends 10 bytes. Every later call blocks until
                                 // the Upstream ends and then returns false, so the body never
                                 // completes while a test runs.
                                 if (offset == 0)
                                   return sink.write("#EXTM3U\n#E", 10);
                                 std::unique_lock lock(mutex_);
                                 changed_.wait(lock, [this] { return ending_; });
                                 return false;
                               });
    });
    // 640 KiB without a length, in pieces of 16 KiB.
    svr_.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "audio/x-mpegurl", [sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
            // 40 pieces of 16 KiB make 640 KiB. They are sent chunked, so no length is announced
            // and the gateway must grow its buffer by doubling.
            if (sent == 640 << 10) {
              sink.done();
              return true;
            }
            sent += 16 << 10;
            return sink.write(std::string(16 << 10, '#').data(), 16 << 10);
          });
    });
    // An image that comes slowly but steadily: 10 bytes every 100 ms, 300 in all.
    svr_.Get("/drip.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/png",
                                       [sent = 0](size_t, httplib::DataSink& sink) mutable {
                                         // 30 writes of 10 bytes, each after a 100 ms pause: 300
                                         // bytes over about 3 s, never silent for more than about
                                         // 100 ms.
                                         if (sent == 30) {
                                           sink.done();
                                           return true;
                                         }
                                         ++sent;
                                         std::this_thread::sleep_for(100ms);
                                         return sink.write("0123456789", 10);
                                       });
    });
    // The head, a little of the body, then nothing until the test ends.
    server_.add_stalling_body("/stall-body");
    server_.start();
  }

  // ending_ is set and announced before the server stops, so handlers still blocked in /hold or
  // /announce return and the server can stop.
  ~Upstream() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    server_.stop();
  }

  int port() const { return server_.port(); }
  std::string url(std::string_view path) const { return server_.url(path); }
  // operator[] inserts 0 for a path never asked, so an unseen path reads as zero hits.
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }
  httplib::Headers last_headers(const std::string& path) {
    std::lock_guard lock(mutex_);
    return last_[path];
  }

  // The held requests: what arrived and what was answered, in order.
  void log(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The names of the held requests that have arrived, once there are `n`.
  std::set<std::string> wait_arrived(size_t n) {
    // Rebuilds the set from the whole log on each wake, since entries are only appended; it has no
    // time bound of its own.
    std::unique_lock lock(mutex_);
    std::set<std::string> arrived;
    changed_.wait(lock, [&] {
      arrived.clear();
      for (const std::string& e : events_) {
        // substr(8) drops the prefix "arrived ", which is 8 characters long.
        if (e.starts_with("arrived "))
          arrived.insert(e.substr(8));
      }
      return arrived.size() >= n;
    });
    return arrived;
  }
  void release(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Released names stay in the set, so a later request for the same name is answered without
    // waiting.
    released_.insert(name);
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ending_ = false;
  std::map<std::string, int> hits_;
  std::map<std::string, httplib::Headers> last_;
  std::vector<std::string> events_;
  std::set<std::string> released_;
  fixtures::LoopbackServer server_;  // last: stops before what its handlers use goes
  httplib::Server& svr_ = server_.http();
};

// Answers every connection with the same bytes once it has read the request head.
class RawReplyServer {
 public:
  // The port stays 0, so the kernel picks a free one, which getsockname reads back.
  explicit RawReplyServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        // accept fails once the destructor shuts the listener down, which ends the thread.
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
          return;
        std::string head;
        char buffer[4096];
        ssize_t n;
        // Reads until the blank line that ends the head, or until the peer closes; any request
        // body is ignored. Then the fixed reply is sent and the connection closed.
        while (head.find("\r\n\r\n") == std::string::npos &&
               (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
          head.append(buffer, static_cast<size_t>(n));
        ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(fd);
      }
    });
  }
  ~RawReplyServer() {
    ::shutdown(listener_, SHUT_RDWR);
    // shutdown comes first, so the blocked accept returns and the join can finish.
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// upstream_ is declared before gateway_, so it is built first and destroyed last, after gateway_'s
// destructor has waited for the fetch tasks still using it.
class GatewayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loopback only, whatever proxy the environment names.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
  }

  // The production client with shorter time-outs, so that the time-out texts can be seen.
  static ClientBuilder client_with(std::chrono::milliseconds connect,
                                   std::chrono::milliseconds total) {
    // Starts from provider_client_settings, so headers, redirects and decoding stay the production
    // ones and only the two time-outs change.
    return [=] {
      host::HttpClientSettings settings = provider_client_settings();
      settings.connect_timeout = connect;
      settings.total_timeout = total;
      return host::HttpClient::build(settings);
    };
  }

  // Sends a request of a site page through `gateway` and waits for its reply.
  static host::SchemeResponse ask(Gateway& gateway,
                                  const std::string& url,
                                  std::string method = "GET") {
    Answer a = answer();
    // Carries the site's own Origin, so the reply is relayed whatever its type.
    host::SchemeRequest request{std::move(method), url, {{"Origin", std::string(kSite)}}, {}};
    handle_provider_request(gateway, kSite, request, std::move(a.responder));
    // get() waits without a bound; tests where an answer might not come use arrives() instead.
    return a.reply.get();
  }
  host::SchemeResponse ask(const std::string& url, std::string method = "GET") {
    return ask(gateway_, url, std::move(method));
  }
  // Asks for a target of the upstream.
  host::SchemeResponse fetch(std::string_view path, bool image = false) {
    return ask(provider_url(upstream_.url(path), image ? "&k=img" : ""));
  }

  // Requires exactly these four headers in this order. Cache-Control names a week only when
  // cacheable: 604800 s = 7 × 86400 s.
  static void expect_reply(const host::SchemeResponse& r,
                           int status,
                           std::string_view type,
                           std::string_view body,
                           bool cacheable) {
    EXPECT_EQ(r.status, status);
    EXPECT_THAT(r.headers, ElementsAre(Pair("Content-Type", std::string(type)),
                                       Pair("Access-Control-Allow-Origin", std::string(kSite)),
                                       Pair("Cache-Control",
                                            cacheable ? "public, max-age=604800" : "no-store"),
                                       Pair("X-Content-Type-Options", "nosniff")));
    EXPECT_EQ(text_of(r.body), body);
  }

  Upstream upstream_;
  // 15 s to connect and 60 s in all, well beyond what any route answered under gateway_ should
  // need.
  Gateway gateway_{client_with(15s, 60s)};
};

// Pins the production settings: the five default headers in order, 15 s to connect, 600 s in all,
// ten redirects, no Referer on a redirect, and decoding of coded bodies.
TEST(ProviderClientTest, SettingsAreTheGatewaysOwn) {
  const host::HttpClientSettings s = provider_client_settings();
  ASSERT_EQ(s.default_headers.size(), 5u);
  const std::pair<const char*, const char*> want[] = {{"Connection", "keep-alive"},
                                                      {"Accept", "*/*"},
                                                      {"User-Agent", "IPTVSmartersPro"},
                                                      {"Accept-Encoding", "gzip, deflate"},
                                                      {"Accept-Language", "fr"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.default_headers[i].name, want[i].first);
    EXPECT_EQ(s.default_headers[i].value, want[i].second);
  }
  EXPECT_EQ(s.connect_timeout, std::chrono::milliseconds(15'000));
  EXPECT_EQ(s.total_timeout, std::chrono::milliseconds(600'000));
  EXPECT_EQ(s.max_redirects, 10);
  EXPECT_FALSE(s.referer_on_redirect);
  EXPECT_TRUE(s.accept_encoding);
  EXPECT_TRUE(build_provider_client().has_value());
}

// Every case must be answered with the one 400 body before handle_provider_request returns, and
// none may reach the upstream.
TEST_F(GatewayTest, BadRequestsGetTheOneFixedReplyAtOnce) {
  const std::string target = upstream_.url("/list.json");
  const std::string u = host::form_urlencode_bytes(target);
  struct Case {
    const char* why;
    std::string method;
    std::string url;
  } cases[] = {
      {"POST", "POST", provider_url(target)},
      {"HEAD", "HEAD", provider_url(target)},
      {"OPTIONS", "OPTIONS", provider_url(target)},
      {"lower-case get", "get", provider_url(target)},
      {"unparsable request URI", "GET", "not a url"},
      {"no query", "GET", "provider://localhost/"},
      {"empty u", "GET", "provider://localhost/?u="},
      {"capital U", "GET", "provider://localhost/?U=" + u},
      {"first u invalid", "GET", "provider://localhost/?u=nowhere&u=" + u},
      {"ftp target", "GET", provider_url("ftp://127.0.0.1/list.json")},
      {"relative target", "GET", provider_url("/list.json")},
      {"file target", "GET", provider_url("file:///etc/passwd")},
  };
  // wait_for(0s) being ready proves the answer came synchronously, before any fetch task could
  // run.
  for (const Case& c : cases) {
    Answer a = answer();
    host::SchemeRequest request{c.method, c.url, {}, {}};
    handle_provider_request(gateway_, kSite, request, std::move(a.responder));
    ASSERT_EQ(a.reply.wait_for(0s), std::future_status::ready) << c.why;
    SCOPED_TRACE(c.why);
    expect_reply(a.reply.get(), 400, "application/json", R"({"error":"Adresse invalide"})", false);
  }
  // The constant matches the 28 bytes of the body checked above.
  EXPECT_EQ(kBadRequestBody.size(), 28u);
  // Not one case reached the network.
  EXPECT_EQ(upstream_.hits("/list.json"), 0);
}

// An image is cached first, so that one case shows a foreign Origin is refused even when no fetch
// would be needed.
TEST_F(GatewayTest, OnlyTheSitesPagesMayUseIt) {
  const std::string list = upstream_.url("/list.json");
  const std::string image = upstream_.url("/logo.png");
  gateway_.image_cache().cache_image(image, "image/png", std::vector<uint8_t>{'P'});
  struct Case {
    const char* why;
    host::HeaderList headers;
    bool served;
    std::string method = "GET";
    bool cached_image = false;  // asks for the cached image instead of the list
  } cases[] = {
      {"the site's page", {{"Origin", "https://tivenza.app"}}, true},
      {"a name in lower case", {{"origin", "https://tivenza.app"}}, true},
      {"another site", {{"Origin", "https://evil.example"}}, false},
      {"the site's name as a prefix", {{"Origin", "https://tivenza.app.evil.example"}}, false},
      {"another scheme", {{"Origin", "http://tivenza.app"}}, false},
      {"another port", {{"Origin", "https://tivenza.app:8443"}}, false},
      {"not the serialised form", {{"Origin", "HTTPS://TIVENZA.APP"}}, false},
      {"a sandboxed frame", {{"Origin", "null"}}, false},
      {"an empty Origin", {{"Origin", ""}}, false},
      {"a provider document", {{"Origin", "provider://localhost"}}, false},
      {"the start page", {{"Origin", "tivenza://localhost"}}, false},
      {"a second Origin",
       {{"Origin", "https://tivenza.app"}, {"Origin", "https://evil.example"}},
       false},
      {"another site's bad request", {{"Origin", "https://evil.example"}}, false, "POST"},
      {"another site's cached image", {{"Origin", "https://evil.example"}}, false, "GET", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Answer a = answer();
    const std::string url = c.cached_image ? provider_url(image, "&k=img") : provider_url(list);
    handle_provider_request(gateway_, kSite, {c.method, url, c.headers, {}},
                            std::move(a.responder));
    // Refusals come before any fetch or cache lookup, so they are ready at once.
    if (!c.served) {  // answered at once, with nothing fetched
      ASSERT_EQ(a.reply.wait_for(0s), std::future_status::ready);
    }
    const host::SchemeResponse r = a.reply.get();
    if (c.served) {
      expect_reply(r, 200, "application/json; charset=utf-8", R"({"channels":[1,2]})", false);
      continue;
    }
    // Readable by the site's pages only.
    expect_reply(r, 403, "application/json", R"({"error":"Origine non autorisée"})", false);
  }
  // Only the two served cases fetched the list, and the refused cache case never reached the
  // logo's route.
  EXPECT_EQ(upstream_.hits("/list.json"), 2);
  EXPECT_EQ(upstream_.hits("/logo.png"), 0);

  // Before the site is known no request with an Origin is served.
  for (std::string_view unknown : {"", "null"}) {
    for (const char* origin : {"", "null", "https://tivenza.app"}) {
      EXPECT_EQ(request_origin({"GET", provider_url(list), {{"Origin", origin}}, {}}, unknown),
                RequestOrigin::foreign)
          << unknown << " / " << origin;
    }
  }
}

TEST_F(GatewayTest, ARequestWithoutOriginIsAnsweredWithAnImageOnly) {
  // Any page's <img>, <script> or stylesheet asks without an Origin: the reply is given only
  // when it is an image, fetched or cached, and nothing else of the provider's reply is.
  const std::string cached_list = upstream_.url("/cached-list");
  // A non-image stored in the image cache, to show that a cache hit is checked by type too.
  gateway_.image_cache().cache_image(cached_list, "text/javascript", std::vector<uint8_t>{'x'});
  const std::string cached_logo = upstream_.url("/cached-logo");
  gateway_.image_cache().cache_image(cached_logo, "image/gif", std::vector<uint8_t>{'G'});
  const std::string refused = R"({"error":"Origine non autorisée"})";
  struct Case {
    const char* why;
    std::string target;
    bool image_marker;
    int status;
    std::string type, body;
    bool cacheable;
  } cases[] = {
      {"an image", upstream_.url("/logo.png"), true, 200, "image/png", "PNG-BYTES", true},
      {"an image without the marker", upstream_.url("/logo.png"), false, 200, "image/png",
       "PNG-BYTES", false},
      {"an image type in capitals", upstream_.url("/upper.png"), true, 200, "IMAGE/PNG", "raw",
       true},
      {"an image's error status", upstream_.url("/missing.png"), true, 404, "image/png", "none",
       false},
      {"a script", upstream_.url("/script.js"), false, 403, "application/json", refused, false},
      {"a script asked as an image", upstream_.url("/script.js"), true, 403, "application/json",
       refused, false},
      {"a style without a body", upstream_.url("/empty.css"), false, 403, "application/json",
       refused, false},
      {"a list", upstream_.url("/list.json"), false, 403, "application/json", refused, false},
      {"a type that only starts like one", upstream_.url("/imagery"), false, 403,
       "application/json", refused, false},
      {"a cached reply of another type", cached_list, true, 403, "application/json", refused,
       false},
      {"a cached image", cached_logo, true, 200, "image/gif", "G", true},
  };
  // No Origin is sent, so images_only is set. A fetched reply is checked at its first body piece
  // and again after the head; the empty style has no piece, so only the second check sees it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Answer a = answer();
    handle_provider_request(
        gateway_, kSite,
        {"GET", provider_url(c.target, c.image_marker ? "&k=img" : ""), {{"Accept", "*/*"}}, {}},
        std::move(a.responder));
    // A refused request must still be answered, and a missing answer fails here instead of
    // blocking.
    ASSERT_TRUE(arrives(a.reply));
    expect_reply(a.reply.get(), c.status, c.type, c.body, c.cacheable);
  }
  // A refused reply is not kept for the site's pages either.
  EXPECT_FALSE(gateway_.image_cache().find_cached_image(upstream_.url("/script.js")));
  // The site's own fetch of the same addresses reads them.
  expect_reply(fetch("/script.js"), 200, "text/javascript", "window.secret = 1;", false);
  expect_reply(fetch("/list.json"), 200, "application/json; charset=utf-8", R"({"channels":[1,2]})",
               false);
}

TEST_F(GatewayTest, ReadsTheTargetFromTheFirstUPair) {
  // The first u pair counts, other pairs are ignored, capitals in scheme and host are fine.
  const std::string port = std::to_string(upstream_.port());
  // x=1 is skipped and the first u wins although its scheme is in capitals; the later u naming
  // /missing is ignored.
  expect_reply(ask("provider://localhost/?x=1&u=" +
                   host::form_urlencode_bytes("HTTP://127.0.0.1:" + port + "/hop/0") +
                   "&u=" + host::form_urlencode_bytes(upstream_.url("/missing"))),
               200, "text/plain", "arrived", false);
  // %2B is a plus sign in the target, an unencoded + a space.
  const std::string echo =
      "provider://localhost/?u=" + host::form_urlencode_bytes(upstream_.url("/echo/"));
  // %2B decodes to + and reaches the provider as +. A raw + decodes to a space, which the target
  // re-encodes as %20.
  expect_reply(ask(echo + "a%2Bb"), 200, "text/plain", "/echo/a+b", false);
  expect_reply(ask(echo + "c+d"), 200, "text/plain", "/echo/c%20d", false);
}

TEST_F(GatewayTest, RelaysStatusTypeAndBodyWithTheFourHeaders) {
  expect_reply(fetch("/list.json"), 200, "application/json; charset=utf-8", R"({"channels":[1,2]})",
               false);
  expect_reply(fetch("/missing"), 404, "text/html", "<h1>introuvable</h1>", false);
  // With the image marker a 404 is relayed as it is, but, not being 2xx, it is not cached.
  expect_reply(fetch("/missing", true), 404, "text/html", "<h1>introuvable</h1>", false);
  // The HTTP library always names a type: this provider writes its reply by hand.
  RawReplyServer untyped("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nraw");
  // A reply with no Content-Type at all is relayed as application/octet-stream.
  expect_reply(ask(provider_url(untyped.url())), 200, "application/octet-stream", "raw", false);
  expect_reply(fetch("/latin-type"), 200, "application/octet-stream", "raw", false);
  expect_reply(fetch("/tab-type"), 200, "text/plain;\tcharset=utf-8", "raw", false);
  // Decoded, and no Content-Encoding relayed (the four headers only).
  expect_reply(fetch("/gzip"), 200, "audio/x-mpegurl", kPlain, false);
  // /missing was fetched twice, once with the image marker: the error status kept it out of the
  // cache.
  EXPECT_EQ(upstream_.hits("/missing"), 2);  // an image error is not cached
}

TEST_F(GatewayTest, FailuresBecome502WithTheirText) {
  // A body cut in the middle.
  expect_reply(fetch("/cut"), 502, "application/json", kUnreachableBody, false);
  // A refused connection: a port that was free a moment ago.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 claims a free port; closing the socket leaves nothing listening there, so
  // the connection is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  expect_reply(ask(provider_url("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/")),
               502, "application/json", kUnreachableBody, false);
  // An unknown host (the .invalid domain never resolves).
  expect_reply(ask(provider_url("http://provider.invalid/list.json", "&k=img")), 502,
               "application/json", kUnreachableBody, false);
  // Eleven redirects in a chain; ten are followed.
  expect_reply(fetch("/hop/11"), 502, "application/json", kUnreachableBody, false);
  // Ten redirects stay within the client's limit of ten.
  expect_reply(fetch("/hop/10"), 200, "text/plain", "arrived", false);
  // Redirects are followed without a Referer, as the settings ask.
  EXPECT_EQ(upstream_.last_headers("/hop/0").count("Referer"), 0u);
}

TEST_F(GatewayTest, ARedirectsBodyIsNotReadBeforeTheRedirectIsFollowed) {
  fixtures::EndlessRedirect moved(upstream_.url("/list.json"));
  fixtures::LoopbackServer provider;
  provider.http().Get("/get.php", moved.handler());
  provider.start();
  expect_reply(ask(provider_url(provider.url("/get.php"))), 200, "application/json; charset=utf-8",
               R"({"channels":[1,2]})", false);
  // sent() stays under a quarter of kCapBytes, so the client went on to /list.json without reading
  // the redirect's body through.
  EXPECT_LT(moved.sent(), fixtures::EndlessRedirect::kCapBytes / 4);
}

// The list body is 18 bytes: a limit of 18 passes it, while one of 17 turns the read into a
// failure with the unreachable text.
TEST_F(GatewayTest, ABodyOverTheMemoryLimitIsAFailedRead) {
  Gateway small(client_with(15s, 60s), {.max_body_bytes = 18});
  expect_reply(ask(small, provider_url(upstream_.url("/list.json"))), 200,
               "application/json; charset=utf-8", R"({"channels":[1,2]})", false);
  Gateway smaller(client_with(15s, 60s), {.max_body_bytes = 17});
  expect_reply(ask(smaller, provider_url(upstream_.url("/list.json"))), 502, "application/json",
               kUnreachableBody, false);
}

TEST_F(GatewayTest, TimeOutsBecome502WithTheTimeOutText) {
  // 300 ms to connect and 500 ms in all, so both stalls end quickly. /hold/never is never
  // released, so its handler waits until the Upstream ends.
  Gateway quick(client_with(300ms, 500ms));
  // The head arrives, the body does not.
  expect_reply(ask(quick, provider_url(upstream_.url("/stall-body"))), 502, "application/json",
               kTimeoutBody, false);
  // No head at all.
  expect_reply(ask(quick, provider_url(upstream_.url("/hold/never"))), 502, "application/json",
               kTimeoutBody, false);

  // A host that takes no connection: its accept queue is full, so further handshakes go
  // unanswered.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Fills the zero-length queue and is never accepted; it stays open until the end so that the
  // queue stays full.
  int queued = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // The total time-out is 60 s, so the time-out seen here can come from connecting alone.
  Gateway connect_only(client_with(300ms, 60s));
  expect_reply(ask(connect_only,
                   provider_url("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/")),
               502, "application/json", kTimeoutBody, false);
  ::close(queued);
  ::close(listener);
}

TEST_F(GatewayTest, SendsTheFiveHeadersAndCredentialsAsBasicAuthorization) {
  // The tap relays to the upstream and records the raw bytes of each request.
  auto tap = fixtures::WireTap::start(upstream_.port());
  ASSERT_TRUE(tap) << tap.error();
  const std::string host = "127.0.0.1:" + std::to_string((*tap)->port());
  ASSERT_EQ(ask(provider_url((*tap)->url("/list.json"))).status, 200);
  // The credentials are percent-encoded in the target's user info; they reach the provider
  // decoded, as UTF-8, inside a Basic Authorization header.
  expect_reply(ask(provider_url("http://iptv:s%C3%A9same@" + host + "/auth")), 200, "text/plain",
               "Basic aXB0djpzw6lzYW1l", false);  // base64 of iptv:sésame

  const std::vector<std::string> sent = (*tap)->requests();
  ASSERT_EQ(sent.size(), 2u);
  // Host and the five default headers in this order, and nothing else, ending with the blank line.
  EXPECT_EQ(sent[0],
            "GET /list.json HTTP/1.1\r\n"
            "Host: " +
                host +
                "\r\n"
                "Connection: keep-alive\r\n"
                "Accept: */*\r\n"
                "User-Agent: IPTVSmartersPro\r\n"
                "Accept-Encoding: gzip, deflate\r\n"
                "Accept-Language: fr\r\n"
                "\r\n");
  EXPECT_EQ(fixtures::raw_header(sent[1], "Authorization"), "Basic aXB0djpzw6lzYW1l");
}

TEST_F(GatewayTest, CachesSuccessfulImagesByTheParsedTarget) {
  // The first answer is a 203; from the cache it is a 200, at once, without the network.
  expect_reply(fetch("/partial.png", true), 203, "image/png", "PNG-203", true);
  const std::string port = std::to_string(upstream_.port());
  // Two spellings of one target, differing in scheme case, both hit the one entry, because the
  // cache key is the parsed href.
  for (const std::string& spelling :
       {upstream_.url("/partial.png"), "HTTP://127.0.0.1:" + port + "/partial.png"}) {
    Answer a = answer();
    host::SchemeRequest request{"GET", provider_url(spelling, "&k=img"), {}, {}};
    handle_provider_request(gateway_, kSite, request, std::move(a.responder));
    // A hit is answered before handle_provider_request returns.
    ASSERT_EQ(a.reply.wait_for(0s), std::future_status::ready) << spelling;
    expect_reply(a.reply.get(), 200, "image/png", "PNG-203", true);
  }
  // Only the first fetch reached the provider.
  EXPECT_EQ(upstream_.hits("/partial.png"), 1);

  // Without the image marker it is fetched again, and a 200 is not cacheable there.
  expect_reply(fetch("/partial.png"), 203, "image/png", "PNG-203", false);
  // A 200 image without the marker is relayed as uncacheable and never stored.
  expect_reply(fetch("/logo.png"), 200, "image/png", "PNG-BYTES", false);
  EXPECT_FALSE(gateway_.image_cache().find_cached_image(upstream_.url("/logo.png")));
  EXPECT_EQ(upstream_.hits("/partial.png"), 2);
}

TEST_F(GatewayTest, TheImageMarkerIsAKImgPairAnywhere) {
  // The cache answers only image requests: a stored entry tells whether a request counted as one.
  const std::string target = "http://provider.example/poster.jpg";
  // Scheme and host in capitals, with the default port 80 spelled out; the cases that expect 200
  // show this parses to the stored target.
  const std::string u = "u=" + host::form_urlencode_bytes("HTTP://Provider.Example:80/poster.jpg");
  // Only k=img, exact in case, marks an image, wherever the pair stands in the query; k=IMG,
  // K=img, img=1 and k=img2 do not.
  struct Case {
    std::string query;
    bool image;
  } cases[] = {{u + "&k=img", true},          {"k=img&" + u, true},
               {"k=x&" + u + "&k=img", true}, {u, false},
               {u + "&k=IMG", false},         {u + "&K=img", false},
               {u + "&img=1", false},         {u + "&k=img2", false}};
  // A client that never builds: a cache hit is still answered 200, while a request that reaches
  // the fetch fails with 502, so the status shows which path a query took.
  Gateway offline([]() -> host::Result<host::HttpClient, std::string> {
    return host::unexpected(std::string("no network here"));
  });
  offline.image_cache().cache_image(target, "image/jpeg", std::vector<uint8_t>{'J'});
  for (const Case& c : cases) {
    const host::SchemeResponse r = ask(offline, "provider://localhost/?" + c.query);
    EXPECT_EQ(r.status, c.image ? 200 : 502) << c.query;
  }
}

// The first build fails and is not kept; the second succeeds and is reused, so three requests make
// two builds.
TEST_F(GatewayTest, AClientThatCannotBeBuiltIsTriedAgainOnTheNextFetch) {
  std::atomic<int> builds = 0;
  Gateway gateway([&]() -> host::Result<host::HttpClient, std::string> {
    if (++builds == 1)
      return host::unexpected(std::string("libcurl has no TLS support"));
    return build_provider_client();
  });
  // The build's error text is relayed inside the 502 body.
  expect_reply(ask(gateway, provider_url(upstream_.url("/list.json"))), 502, "application/json",
               R"({"error":"client HTTP : libcurl has no TLS support"})", false);
  EXPECT_EQ(ask(gateway, provider_url(upstream_.url("/list.json"))).status, 200);
  EXPECT_EQ(ask(gateway, provider_url(upstream_.url("/list.json"))).status, 200);
  EXPECT_EQ(builds, 2);
}

// Five held image requests: four take the four image permits and reach the upstream, and the fifth
// waits.
TEST_F(GatewayTest, AtMostFourImageFetchesAreOnTheNetwork) {
  std::vector<std::future<host::SchemeResponse>> replies;
  std::map<std::string, size_t> index;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    Answer a = answer([this, name] { upstream_.log(std::string("answered ") + name); });
    host::SchemeRequest request{
        "GET", provider_url(upstream_.url("/hold/") + name, "&k=img"), {}, {}};
    handle_provider_request(gateway_, kSite, request, std::move(a.responder));
    index[name] = replies.size();
    replies.push_back(std::move(a.reply));
  }
  // Which four arrive depends on the order the runtime starts the tasks, so the test reads them
  // from the log.
  const std::set<std::string> first = upstream_.wait_arrived(4);
  ASSERT_EQ(first.size(), 4u);

  // A list request is not held back; the fifth image still waits for a permit.
  expect_reply(fetch("/list.json"), 200, "application/json; charset=utf-8", R"({"channels":[1,2]})",
               false);
  // After the list has been served, still only four held images have arrived.
  EXPECT_EQ(upstream_.wait_arrived(4).size(), 4u);

  // The alphabetically first of the four, since std::set keeps its names in order.
  const std::string released = *first.begin();
  upstream_.release(released);
  EXPECT_EQ(text_of(replies[index[released]].get().body), "held " + released);
  const std::set<std::string> all = upstream_.wait_arrived(5);
  std::string fifth;
  for (const auto& [name, i] : index) {
    if (!first.contains(name))
      fifth = name;
  }
  const std::vector<std::string> events = upstream_.events();
  auto at = [&](const std::string& e) { return std::ranges::find(events, e) - events.begin(); };
  // The fifth arrived only after the released one was answered, so its permit came from that
  // answer.
  EXPECT_LT(at("answered " + released), at("arrived " + fifth));

  for (const auto& [name, i] : index)
    upstream_.release(name);
  // The other four were image-marked 2xx replies, so they are cacheable.
  for (const auto& [name, i] : index) {
    if (name != released)
      expect_reply(replies[i].get(), 200, "image/png", "held " + name, true);
  }
}

// Body limit and budget are both 1 MiB, against /big's 600 KiB.
TEST_F(GatewayTest, TheBodiesInFlightShareOneMemoryBudget) {
  Gateway gateway(client_with(15s, 60s),
                  {.max_body_bytes = 1 << 20, .memory_budget_bytes = 1 << 20});
  const std::string big = provider_url(upstream_.url("/big"));
  // /big's announced 600 KiB stays charged while `first` lives. A second fetch would need 1200 KiB
  // in all, past the 1024 KiB budget, so it fails.
  host::SchemeResponse first = ask(gateway, big);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body.size(), 600u << 10);
  // The first reply's memory stays taken until the web view has let go of it.
  expect_reply(ask(gateway, big), 502, "application/json", kUnreachableBody, false);
  first = {};
  EXPECT_EQ(ask(gateway, big).status, 200);
  // The third reply was a temporary, destroyed with its hold once its status was read.
  EXPECT_EQ(gateway.memory_budget().in_use(), 0u);

  // A cache hit counts until the web view has read it, like a fetched body.
  const std::string logo = upstream_.url("/cached.png");
  // Storing 600 KiB in the cache charges nothing until a hit is served.
  gateway.image_cache().cache_image(logo, "image/png", std::vector<uint8_t>(600 << 10, 'P'));
  host::SchemeResponse hit = ask(gateway, provider_url(logo, "&k=img"));
  EXPECT_EQ(hit.status, 200);
  // The served hit is charged 600 KiB. A second hit would need 1200 KiB, so share.take fails and
  // the page gets the unanswered reply, a 502.
  EXPECT_EQ(gateway.memory_budget().in_use(), 600u << 10);
  expect_reply(ask(gateway, provider_url(logo, "&k=img")), 502, "application/json",
               kUnreachableBody, false);
  hit = {};
  EXPECT_EQ(gateway.memory_budget().in_use(), 0u);

  // A coded body counts as it is decoded.
  expect_reply(ask(gateway, provider_url(upstream_.url("/bomb"))), 502, "application/json",
               kUnreachableBody, false);
  // The bomb decoded past the 1 MiB limit and failed, and its charge went back with it.
  EXPECT_EQ(gateway.memory_budget().in_use(), 0u);
}

// Each stalled reply announces 16 MiB, the whole budget, yet after its 10 bytes it is charged only
// one guided block.
TEST_F(GatewayTest, TheBudgetCountsWhatHasArrivedNotWhatIsAnnounced) {
  Gateway gateway(client_with(15s, 60s),
                  {.max_body_bytes = 16 << 20, .memory_budget_bytes = 16 << 20});
  // Two replies that announce the whole budget, send 10 bytes and stall.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::future<host::SchemeResponse>> stalled;
  for (int i = 0; i < 2; ++i) {
    Answer a = answer({}, gone);
    host::SchemeRequest request{"GET",
                                provider_url(upstream_.url("/announce/16384")),
                                {{"Origin", std::string(kSite)}},
                                {}};
    handle_provider_request(gateway, kSite, request, std::move(a.responder));
    stalled.push_back(std::move(a.reply));
  }
  // Two guided blocks, 8 MiB of 16, leave room for /big's 600 KiB beside them.
  ASSERT_TRUE(eventually([&] { return gateway.memory_budget().in_use() == 2 * kGuidedBlockBytes; }))
      << gateway.memory_budget().in_use();
  // A list still passes beside them.
  host::SchemeResponse list = ask(gateway, provider_url(upstream_.url("/big")));
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body.size(), 600u << 10);
  *gone = true;
  // The flag makes each transfer's abandoned callback report true, so both end and each page still
  // gets an answer.
  for (auto& reply : stalled)
    ASSERT_TRUE(arrives(reply));
  list = {};
  // With the stalled fetches over and the list reply dropped, nothing is charged any more.
  EXPECT_EQ(gateway.memory_budget().in_use(), 0u);

  // A body without a length grows by doubling: the old buffer goes back as the new one is taken,
  // so that the bytes under way never take twice as much as they would alone.
  Gateway tight(client_with(15s, 60s),
                {.max_body_bytes = 1 << 20, .memory_budget_bytes = 1792 << 10});
  // A 1792 KiB budget: keeping every block of 64, 128, 256, 512 and 1024 KiB would need 1984 KiB
  // and fail. Returning each old block as the next is taken stays within it.
  host::SchemeResponse chunked = ask(tight, provider_url(upstream_.url("/chunked")));
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.body.size(), 640u << 10);
  // The reply still holds its 1024 KiB block, which is at most twice the 640 KiB body.
  EXPECT_LE(tight.memory_budget().in_use(), 2 * chunked.body.size());
}

// Two list permits: a and b reach the upstream, and c waits for one.
TEST_F(GatewayTest, ListsBeyondTheirPermitsWaitTheirTurn) {
  Gateway gateway(client_with(15s, 60s), {.list_permits = 2});
  std::map<std::string, std::future<host::SchemeResponse>> replies;
  for (const char* name : {"a", "b", "c"}) {
    Answer a = answer([this, name] { upstream_.log(std::string("answered ") + name); });
    host::SchemeRequest request{"GET", provider_url(upstream_.url("/hold/") + name), {}, {}};
    handle_provider_request(gateway, kSite, request, std::move(a.responder));
    replies[name] = std::move(a.reply);
    // Served in the order asked.
    if (std::string(name) == "b") {
      // Waiting after b makes a and b take the permits before c is even asked.
      ASSERT_EQ(upstream_.wait_arrived(2), (std::set<std::string>{"a", "b"}));
    }
  }
  // An image is not held back by them.
  expect_reply(ask(gateway, provider_url(upstream_.url("/logo.png"), "&k=img")), 200, "image/png",
               "PNG-BYTES", true);
  // The image used an image permit; c still has not arrived.
  EXPECT_EQ(upstream_.wait_arrived(2).size(), 2u);

  upstream_.release("b");
  EXPECT_EQ(text_of(replies["b"].get().body), "held b");
  EXPECT_EQ(upstream_.wait_arrived(3).size(), 3u);
  const std::vector<std::string> events = upstream_.events();
  auto at = [&](const std::string& e) { return std::ranges::find(events, e) - events.begin(); };
  // c arrived only after b's answer freed its permit.
  EXPECT_LT(at("answered b"), at("arrived c"));
  upstream_.release("a");
  upstream_.release("c");
  EXPECT_EQ(text_of(replies["a"].get().body), "held a");
  EXPECT_EQ(text_of(replies["c"].get().body), "held c");
}

TEST_F(GatewayTest, AnImageThatReceivesNothingEndsAndGivesItsPermitBack) {
  // Images give up after 1 s without data.
  Gateway gateway(client_with(15s, 60s), {.image_stall_timeout = 1s});
  auto send = [&](const std::string& path, bool image) {
    Answer a = answer();
    host::SchemeRequest request{"GET",
                                provider_url(upstream_.url(path), image ? "&k=img" : ""),
                                {{"Origin", std::string(kSite)}},
                                {}};
    handle_provider_request(gateway, kSite, request, std::move(a.responder));
    return std::move(a.reply);
  };
  // A list that takes long to start is waited for.
  std::future<host::SchemeResponse> list = send("/hold/list", false);
  // The list holds a list permit and has no stall limit.
  ASSERT_EQ(upstream_.wait_arrived(1), (std::set<std::string>{"list"}));

  // Four images whose provider never answers, and one that sends its head and then nothing,
  // take the four permits in turn; the image after them loads.
  std::vector<std::future<host::SchemeResponse>> stalled;
  for (const char* name : {"a", "b", "c", "d"})
    stalled.push_back(send(std::string("/hold/") + name, true));
  stalled.push_back(send("/stall-body", true));
  // Five stalled images are ahead of the logo with only four permits, so it loads only once
  // stalled ones have timed out and given their permits back.
  std::future<host::SchemeResponse> fifth = send("/logo.png", true);
  ASSERT_TRUE(arrives(fifth));
  expect_reply(fifth.get(), 200, "image/png", "PNG-BYTES", true);
  for (auto& reply : stalled) {
    ASSERT_TRUE(arrives(reply));
    // Whether no head ever came or the head came and then nothing, each stalled image ends with
    // the time-out text.
    expect_reply(reply.get(), 502, "application/json", kTimeoutBody, false);
  }

  // The list, stalled longer than any of the images, is still there.
  upstream_.release("list");
  ASSERT_TRUE(arrives(list));
  // The held route always answers image/png; without the marker the reply is not cacheable.
  expect_reply(list.get(), 200, "image/png", "held list", false);

  // An image that keeps coming, however slowly, is not cut: it takes 3 s, 10 bytes at a time.
  Gateway patient(client_with(15s, 60s), {.image_stall_timeout = 2s});
  // The stall limit is 2 s, but 10 bytes come every 100 ms for about 3 s, so the image completes.
  const host::SchemeResponse drip =
      ask(patient, provider_url(upstream_.url("/drip.png"), "&k=img"));
  EXPECT_EQ(drip.status, 200);
  EXPECT_EQ(drip.body.size(), 300u);
}

TEST_F(GatewayTest, ARequestThePageGaveUpIsDroppedUnfetchedOrItsTransferEnded) {
  // Each request is image-marked and held, and a shared flag lets the test give it up.
  auto send = [this](const std::string& name, std::shared_ptr<const std::atomic<bool>> gone) {
    Answer a = answer({}, std::move(gone));
    host::SchemeRequest request{
        "GET", provider_url(upstream_.url("/hold/") + name, "&k=img"), {}, {}};
    handle_provider_request(gateway_, kSite, request, std::move(a.responder));
    return std::move(a.reply);
  };
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> gone;
  std::map<std::string, std::future<host::SchemeResponse>> replies;
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
    gone[name] = std::make_shared<std::atomic<bool>>(false);
    replies[name] = send(name, gone[name]);
    // Waiting after d makes a to d take the four image permits before e and f are asked.
    if (std::string(name) == "d") {
      ASSERT_EQ(upstream_.wait_arrived(4), (std::set<std::string>{"a", "b", "c", "d"}));
    }
  }

  // "a" is on the network, "e" and "f" wait for a permit: all three are given up.
  for (const char* name : {"a", "e", "f"})
    *gone[name] = true;
  // No flag: g is never given up, and it takes the permit that a frees.
  std::future<host::SchemeResponse> live = send("g", nullptr);
  // The transfer of "a" ends without its answer, and its permit passes "e" and "f" by.
  ASSERT_TRUE(arrives(replies["a"]));
  // a ends with the unreachable text instead of its held body.
  EXPECT_EQ(text_of(replies["a"].get().body), kUnreachableBody);
  // g is the fifth to arrive, so a's permit went past e and f, which were dropped when their turn
  // came.
  EXPECT_EQ(upstream_.wait_arrived(5), (std::set<std::string>{"a", "b", "c", "d", "g"}));
  upstream_.release("g");
  EXPECT_EQ(text_of(live.get().body), "held g");
  for (const char* name : {"e", "f"}) {
    ASSERT_TRUE(arrives(replies[name]));
    // e and f are still answered, with a 502, though never fetched.
    EXPECT_EQ(replies[name].get().status, 502);
  }
  // Neither reached the provider.
  EXPECT_EQ(upstream_.hits("/hold/e") + upstream_.hits("/hold/f"), 0);
  for (const char* name : {"b", "c", "d"}) {
    upstream_.release(name);
    EXPECT_EQ(text_of(replies[name].get().body), std::string("held ") + name);
  }
}

// The client builder throws inside the fetch task; the page still gets the unanswered reply, a 502
// with the unreachable text.
TEST_F(GatewayTest, AFetchTaskThatThrowsStillAnswers) {
  Gateway gateway([]() -> host::Result<host::HttpClient, std::string> {
    throw std::runtime_error("a fault in the task");
  });
  Answer a = answer();
  host::SchemeRequest request{"GET", provider_url(upstream_.url("/list.json")), {}, {}};
  handle_provider_request(gateway, kSite, request, std::move(a.responder));
  ASSERT_TRUE(arrives(a.reply));
  expect_reply(a.reply.get(), 502, "application/json", kUnreachableBody, false);
}

}  // namespace
}  // namespace tivenza::provider
