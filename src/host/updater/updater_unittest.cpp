// The updater against loopback update servers, with signatures of the real minisign program.
#include "host/updater/updater.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "host/runtime/blocking_await.h"
#include "tests/fixtures/endless_redirect.h"
#include "tests/fixtures/loopback_server.h"
#include "tests/fixtures/minisign_tool.h"
#include "tests/fixtures/silent_listener.h"
#include "tests/fixtures/standin_site.h"

namespace host {
namespace {

using tivenza::fixtures::MinisignTool;
using tivenza::fixtures::RecordedRequest;
using tivenza::fixtures::StandinSite;

// The installer that /installer.run serves and that signature() signs by default; downloads and
// install hand-overs are compared against it byte for byte.
constexpr std::string_view kInstaller = "#!/bin/sh\nexit 0\n";
// Expected verbatim in the User-Agent header of both the check request and the download request.
constexpr const char* kUserAgent = "test-updater/0.4.6";

// One installer hand-over as the launcher received it, copied out of the InstallRequest so it can
// be inspected after install() has returned.
struct RecordedInstall {
  std::string installer;
  std::string file_name;
  std::string bundle_type;
  std::string install_mode;
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// A launcher that starts nothing: it records each request and returns `answer`, which a test sets
// to an error to make the hand-over fail.
class RecordingLauncher final : public InstallerLauncher {
 public:
  Result<void> launch(const InstallRequest& r) override {
    // The installer bytes are copied into an owned string, so the record does not depend on the
    // request's storage.
    installs.push_back({std::string(r.installer), r.file_name, r.bundle_type, r.install_mode,
                        r.program, r.arguments});
    return answer;
  }
  std::vector<RecordedInstall> installs;
  Result<void> answer;
};

// A release document with one platform entry under `platform`. The default key names the OS, the
// architecture and the bundle kind of the target that builder() sets; other keys show the fallback
// to the key without the kind, or a missing entry.
std::string release_json(std::string_view version,
                         const std::string& url,
                         const std::string& signature,
                         std::string_view platform = "linux-x86_64-run") {
  Json entry = {{"url", url}, {"signature", signature}};
  Json release = {{"version", version},
                  {"notes", "Corrections"},
                  {"pub_date", "2026-12-16T11:00:00Z"},
                  {"platforms", {{platform, entry}}}};
  return release.dump();
}

class UpdaterTest : public ::testing::Test {
 protected:
  // SetUp asserts on both the shared minisign tool and a freshly started site; a fatal failure
  // here keeps gtest from running the test body.
  void SetUp() override {
    auto tool = MinisignTool::shared();
    ASSERT_TRUE(tool) << tool.error();
    tool_ = *tool;
    auto site = StandinSite::start();
    ASSERT_TRUE(site) << site.error();
    site_ = std::move(*site);
  }

  StandinSite& site() { return *site_; }
  // The endpoint carries a query so the header test can confirm that the check sends the request
  // target unchanged.
  std::string endpoint() const { return site_->url("/api/app.php?updater=1"); }

  // Signs with the fixture's key and returns Base64, as the release's "signature" field holds it.
  // The default trusted comment names 0.4.7, the announced version, so a required signed version
  // passes. If signing fails, the EXPECT records the error and an empty string is returned.
  std::string signature(std::string_view data,
                        std::string_view comment = "timestamp:1\tversion:0.4.7",
                        bool legacy = false) {
    auto s = tool_->sign(data, comment, legacy);
    EXPECT_TRUE(s) << s.error();
    return s ? tivenza::fixtures::base64(*s) : std::string();
  }

  // The endpoint answers with this status and body.
  void answer_check(int status, std::string body) {
    // status and body are captured by value because the handler runs long after this call returns.
    site().on_get("/api/app.php", [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      // An empty body sets no content, so the 204, 404 and 302 cases answer with no body at all.
      if (!body.empty())
        res.set_content(body, "application/json");
    });
  }
  // The endpoint announces version 0.4.7 with kInstaller at /installer.run.
  void announce(std::string sig = "") {
    // An empty `sig` means kInstaller is signed now; a non-empty one lets a test announce a chosen
    // signature.
    answer_check(200, release_json("0.4.7", site().url("/installer.run"),
                                   sig.empty() ? signature(kInstaller) : sig));
    site().on_get("/installer.run", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kInstaller), "application/octet-stream");
    });
  }

  // Plain http is allowed by default because the loopback site is served over http. The exit
  // callback only counts its calls, so install() returns to the test instead of ending the
  // process.
  UpdaterBuilder builder(bool allow_http = true, bool require_signed_version = true) {
    UpdaterSettings settings{tool_->public_key_setting(), allow_http, require_signed_version,
                             "passive"};
    // The current version is 0.4.6, so 0.4.7 and 0.5.0 count as newer, while 0.4.6 and v0.3.9 give
    // no update.
    UpdaterBuilder b(settings, *parse_semver("0.4.6"));
    b.set_target(UpdateTarget{"linux", "x86_64", "run"});
    b.set_user_agent(kUserAgent);
    // The program path and arguments, including one with a space, must reach the launcher
    // unchanged.
    b.set_install_context(InstallContext{
        launcher_, std::filesystem::path("/opt/app/program"), {"--flag", "a b"}, [this] {
          ++exits_;
        }});
    return b;
  }
  // A fresh updater is built on every call, so each check() inside a case loop sees whatever the
  // site answers at that moment.
  Updater updater() {
    UpdaterBuilder b = builder();
    EXPECT_TRUE(b.set_endpoints({*Url::parse(endpoint())}));
    EXPECT_TRUE(b.add_header("X-Tivenza-Key", "k3y"));
    auto u = b.build();
    EXPECT_TRUE(u) << u.error();
    return std::move(*u);
  }
  // Waits for the check coroutine and returns its result to the synchronous test code.
  Result<std::optional<Update>> check() { return blocking_await(updater().check()); }
  // Expects a successful check that found a release; the failure message is the error, or "no
  // update" when the check succeeded with nothing.
  Update found() {
    auto update = check();
    EXPECT_TRUE(update && *update) << (update ? "no update" : update.error());
    return std::move(**update);
  }

  // Points at the tool returned by MinisignTool::shared(); the fixture does not own it.
  const MinisignTool* tool_ = nullptr;
  std::unique_ptr<StandinSite> site_;
  // Shared with every InstallContext built here, so the test sees exactly what the updater handed
  // over.
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  // Counts calls of exit_after_install: it stays 0 after a refused or failed hand-over and becomes
  // 1 after a successful one.
  int exits_ = 0;
};

TEST_F(UpdaterTest, TheCheckAndTheDownloadCarryTheUpdatersHeaders) {
  announce();
  Update update = found();
  EXPECT_EQ(update.release().version_text, "0.4.7");
  EXPECT_EQ(update.release().notes, "Corrections");
  // Null callbacks are passed here, so download() must work without a chunk or finish callback.
  auto bytes = blocking_await(update.download(nullptr, nullptr));
  ASSERT_TRUE(bytes) << bytes.error();

  auto check = site().wait_request(StandinSite::path_is("/api/app.php"));
  auto download = site().wait_request(StandinSite::path_is("/installer.run"));
  ASSERT_TRUE(check && download);
  // The recorded target still includes the query string of the configured endpoint.
  EXPECT_EQ(check->target, "/api/app.php?updater=1");
  for (const auto& [request, accept] :
       {std::pair{*check, "application/json"}, std::pair{*download, "application/octet-stream"}}) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("X-Tivenza-Key"), "k3y");
    EXPECT_EQ(request.header("Accept"), accept);
    EXPECT_EQ(request.header("User-Agent"), kUserAgent);
    // An empty value means the requests ask for no content encoding.
    EXPECT_EQ(request.header("Accept-Encoding"), "");
  }
}

TEST_F(UpdaterTest, WhatTheCheckGives) {
  // Port 1 on loopback is never contacted here; the address and the signature are only carried
  // through, because no case downloads or verifies.
  const std::string url = "http://127.0.0.1:1/x.run";
  const std::string sig = "c2ln";
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string found;  // the download address; "" for no update
    std::string error;  // when the check fails
  } cases[] = {
      {"204", 204, "", "", ""},
      {"equal version", 200, release_json("0.4.6", url, sig), "", ""},
      {"older version", 200, release_json("v0.3.9", url, sig), "", ""},
      {"entry with the kind", 200, release_json("0.4.7", url, sig), url, ""},
      {"entry without the kind", 200, release_json("0.4.7", url + "?plain", sig, "linux-x86_64"),
       url + "?plain", ""},
      {"top level", 200, Json({{"version", "0.5.0"}, {"url", url}, {"signature", sig}}).dump(), url,
       ""},
      {"another success status", 203, release_json("0.4.7", url, sig), url, ""},
      {"no entry for the platform", 200, release_json("0.4.7", url, sig, "windows-x86_64"), "",
       "the release has no entry for the platform linux-x86_64-run or linux-x86_64"},
      {"server error", 500, "{}", "", "the update endpoint answered with status 500"},
      {"not found", 404, "", "", "the update endpoint answered with status 404"},
      {"redirect without a target", 302, "", "", "the update endpoint answered with status 302"},
      {"unreadable JSON", 200, "{\"version\":", "", "the release is not JSON: "},
      {"too large", 200, std::string(kMaxReleaseBytes + 1, ' '), "",
       "the release is larger than 1048576 bytes"},
  };
  // For each case, the endpoint's answer is replaced and a new updater checks. For "too large",
  // the body is kMaxReleaseBytes + 1 = 1048577 spaces, and the error names the 1048576-byte limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_check(c.status, c.body);
    auto update = check();
    if (!c.error.empty()) {
      ASSERT_FALSE(update);
      // Only a prefix is compared, because some errors carry details after the fixed text, such as
      // the JSON parser's message for "unreadable JSON".
      EXPECT_TRUE(update.error().starts_with(c.error)) << update.error();
      continue;
    }
    ASSERT_TRUE(update) << update.error();
    // A successful check either found a release, whose address must match `found`, or returned
    // nothing when `found` is empty.
    ASSERT_EQ(update->has_value(), !c.found.empty());
    if (*update) {
      EXPECT_EQ((*update)->release().url, c.found);
    }
  }
}

TEST_F(UpdaterTest, RedirectsAreFollowedUnreadAndTellOtherOriginsOnlyTheOrigin) {
  // The check and the download each move to the other origin with a body that does not end.
  tivenza::fixtures::EndlessRedirect moved_check(site().other_url("/api/app.php?updater=1"));
  // Each EndlessRedirect answers with a redirect to the other origin and a body that does not end,
  // so reading it fully would never finish.
  tivenza::fixtures::EndlessRedirect moved_download(site().other_url("/installer.run"));
  // The announced download lies on the site's origin, at /dl/a with a query token; /dl/a then
  // redirects to /installer.run on the other origin.
  const std::string release =
      release_json("0.4.7", site().url("/dl/a?token=SECRET"), signature(kInstaller));
  // One path serves both origins: on the site's origin it redirects the check away, and on the
  // other origin it returns the release.
  site().on_get("/api/app.php", [&](const httplib::Request& req, httplib::Response& res) {
    if (site().origin_of(req) == tivenza::fixtures::Origin::site)
      return moved_check.handler()(req, res);
    res.set_content(release, "application/json");
  });
  site().on_get("/dl/a", moved_download.handler());
  site().on_get("/installer.run", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kInstaller), "application/octet-stream");
  });

  Update update = found();
  auto bytes = blocking_await(update.download(nullptr, nullptr));
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, kInstaller);
  // Less than a quarter of each redirect's capped body was sent, which shows the updater follows
  // the redirect without reading the body first.
  for (const auto* moved : {&moved_check, &moved_download})
    EXPECT_LT(moved->sent(), tivenza::fixtures::EndlessRedirect::kCapBytes / 4);
  auto download = site().wait_request(StandinSite::path_is("/installer.run"));
  ASSERT_TRUE(download);
  // After moving to the other origin, Referer carries only the site's origin and "/", without the
  // path or token, and the configured header is left out.
  EXPECT_EQ(download->origin, tivenza::fixtures::Origin::other);
  EXPECT_EQ(download->header("Referer"), site().origin() + "/");
  EXPECT_EQ(download->header("X-Tivenza-Key"), "");
}

TEST_F(UpdaterTest, AnUnreachableEndpointIsAnError) {
  UpdaterBuilder b = builder();
  // Nothing listens on loopback port 1, so the connection fails and the check reports it under its
  // own prefix.
  ASSERT_TRUE(b.set_endpoints({*Url::parse("http://127.0.0.1:1/api/app.php?updater=1")}));
  auto u = b.build();
  ASSERT_TRUE(u) << u.error();
  auto update = blocking_await(u->check());
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().starts_with("the update check failed: ")) << update.error();
}

TEST_F(UpdaterTest, WhatTheBuilderRefuses) {
  auto https_only = builder(/*allow_http=*/false);
  // endpoint() is plain http, so a builder whose settings refuse http rejects it and names the
  // address in the error.
  auto refused = https_only.set_endpoints({*Url::parse(endpoint())});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the update endpoint " + endpoint() + " does not use https");
  // An https endpoint is accepted without being contacted; set_endpoints only looks at the scheme
  // here.
  EXPECT_TRUE(https_only.set_endpoints({*Url::parse("https://site.example/api/app.php")}));

  auto b = builder();
  // build() without endpoints fails even though every other setting is valid.
  auto none = b.build();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no update endpoint is set");
  ASSERT_TRUE(b.set_endpoints({*Url::parse(endpoint())}));
  // A name containing a space, an empty name and a value containing CR LF are each refused. The
  // refusals leave the builder usable, as the next build() shows.
  EXPECT_FALSE(b.add_header("X Key", "v"));
  EXPECT_FALSE(b.add_header("", "v"));
  EXPECT_FALSE(b.add_header("X-Tivenza-Key", "v\r\nInjected: 1"));
  EXPECT_TRUE(b.build());

  // An error given as the target is reported by build() unchanged.
  b.set_target(unexpected(std::string("the updater does not know this architecture")));
  auto platform = b.build();
  ASSERT_FALSE(platform);
  EXPECT_EQ(platform.error(), "the updater does not know this architecture");

  // The pubkey is Base64 but build() rejects it as a minisign key; the error starts with the key
  // prefix.
  UpdaterSettings bad_key{"bm90IGEga2V5", true, true, "passive"};
  UpdaterBuilder keyless(bad_key, *parse_semver("0.4.6"));
  ASSERT_TRUE(keyless.set_endpoints({*Url::parse(endpoint())}));
  auto key = keyless.build();
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().starts_with("the updater's public key is invalid: ")) << key.error();
}

TEST_F(UpdaterTest, SettingsObject) {
  auto s = parse_updater_settings(Json::parse(
      R"({"dangerousInsecureTransportProtocol":true,"pubkey":"a2V5","requireSignedVersion":true,"windows":{"installMode":"passive"}})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->pubkey, "a2V5");
  EXPECT_TRUE(s->allow_http);
  EXPECT_TRUE(s->require_signed_version);
  EXPECT_EQ(s->install_mode, "passive");
  // Only pubkey is mandatory: without the other fields, http and the signed-version requirement
  // are both off.
  auto defaults = parse_updater_settings(Json::parse(R"({"pubkey":"a2V5"})"));
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->allow_http);
  EXPECT_FALSE(defaults->require_signed_version);
  // A missing pubkey, a string "true" where a boolean belongs, and a numeric installMode are each
  // refused rather than coerced.
  EXPECT_FALSE(parse_updater_settings(Json::parse(R"({})")));
  EXPECT_FALSE(
      parse_updater_settings(Json::parse(R"({"pubkey":"a2V5","requireSignedVersion":"true"})")));
  EXPECT_FALSE(
      parse_updater_settings(Json::parse(R"({"pubkey":"a2V5","windows":{"installMode":1}})")));
}

// The server sends the first half and holds the rest until the first half has been reported.
TEST_F(UpdaterTest, EachChunkIsReportedAsItArrives) {
  // 256 KiB = 262144 bytes, so half is 131072.
  const std::string payload(256 * 1024, 'x');
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t reported = 0;
  site().on_get("/big.run", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(payload.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               // The provider is called with an offset. At offset 0 it writes up
                               // to 131072; at offset 131072 it first waits until at least 131072
                               // bytes have been reported, then writes the rest up to 262144.
                               const size_t half = payload.size() / 2;
                               if (offset == half) {
                                 std::unique_lock lock(mutex);
                                 // If the report does not come within kWaitTimeout, returning
                                 // false aborts the response and the download fails instead of
                                 // hanging.
                                 if (!cv.wait_for(lock, tivenza::fixtures::kWaitTimeout,
                                                  [&] { return reported >= half; }))
                                   return false;
                               }
                               const size_t end = offset < half ? half : payload.size();
                               sink.write(payload.data() + offset, end - offset);
                               return true;
                             });
  });
  // The signature is never verified here; only the download is exercised.
  answer_check(200, release_json("0.4.7", site().url("/big.run"), "c2ln"));
  Update update = found();

  std::vector<std::pair<uint64_t, std::optional<uint64_t>>> chunks;
  int finished = 0;
  auto bytes = blocking_await(update.download(
      [&](uint64_t length, std::optional<uint64_t> total) {
        // No chunk may be reported after the finish callback has run.
        EXPECT_EQ(finished, 0);
        chunks.emplace_back(length, total);
        // `reported` is read by the server's provider thread, so it is updated under the mutex and
        // the waiter is notified.
        std::lock_guard lock(mutex);
        reported += length;
        cv.notify_all();
      },
      [&] { ++finished; }));
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, payload);
  EXPECT_EQ(finished, 1);
  ASSERT_FALSE(chunks.empty());
  uint64_t sum = 0;
  for (const auto& [length, total] : chunks) {
    EXPECT_GT(length, 0u);
    // The response has a known length, so every chunk reports the full 262144 as its total.
    EXPECT_EQ(total, payload.size());
    sum += length;
  }
  EXPECT_EQ(sum, payload.size());
}

TEST_F(UpdaterTest, WithoutAPlainContentLengthTheTotalIsUnknown) {
  // "" sets no Content-Length header; "12abc" sets one that is not a plain number. In both cases
  // the total must stay unknown.
  for (const char* length : {"", "12abc"}) {
    SCOPED_TRACE(length);
    site().on_get("/chunked.run", [length](const httplib::Request&, httplib::Response& res) {
      if (*length)
        res.set_header("Content-Length", length);
      res.set_chunked_content_provider("application/octet-stream",
                                       [](size_t offset, httplib::DataSink& sink) {
                                         // Three 1000-byte writes at offsets 0, 1000 and 2000,
                                         // then done() at offset 3000, so the chunk lengths sum to
                                         // 3000.
                                         if (offset < 3000)
                                           sink.write(std::string(1000, 'y').data(), 1000);
                                         else
                                           sink.done();
                                         return true;
                                       });
    });
    answer_check(200, release_json("0.4.7", site().url("/chunked.run"), "c2ln"));
    Update update = found();
    uint64_t sum = 0;
    auto bytes = blocking_await(update.download(
        [&](uint64_t n, std::optional<uint64_t> total) {
          sum += n;
          EXPECT_EQ(total, std::nullopt);
        },
        nullptr));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(sum, 3000u);
  }
}

TEST_F(UpdaterTest, AFailedDownloadReportsNoChunkAndDoesNotFinish) {
  // An error page arrives with a body, but none of it may be reported as a chunk, and the finish
  // callback must not run.
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    site().on_get("/gone.run", [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content("page d'erreur", "text/html");
    });
    answer_check(200, release_json("0.4.7", site().url("/gone.run"), "c2ln"));
    Update update = found();
    int chunks = 0, finished = 0;
    auto bytes = blocking_await(
        update.download([&](uint64_t, std::optional<uint64_t>) { ++chunks; }, [&] { ++finished; }));
    ASSERT_FALSE(bytes);
    // The error is compared whole: the status alone, with nothing from the page.
    EXPECT_EQ(bytes.error(), "the download answered with status " + std::to_string(status));
    EXPECT_EQ(chunks, 0);
    EXPECT_EQ(finished, 0);
  }
}

// Runs the task while a peer holds a request of it. Should the task not have ended within
// kWaitTimeout, the test fails and the peer lets go, so that the task ends.
template <class T>
T await_while_held(asio::awaitable<T> task, const std::function<void()>& let_go) {
  // The promise is shared because both the detached coroutine and this thread hold it; the
  // coroutine may outlive this call's stack.
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  // The task runs detached on the runtime while this thread waits on the future.
  spawn_detached(
      [](asio::awaitable<T> task, std::shared_ptr<std::promise<T>> done) -> asio::awaitable<void> {
        done->set_value(co_await std::move(task));
      }(std::move(task), done));
  // On timeout, let_go() releases the peer so the task can end; result.get() then returns instead
  // of blocking forever.
  if (result.wait_for(tivenza::fixtures::kWaitTimeout) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting on a peer that sends nothing";
    let_go();
  }
  return result.get();
}

TEST_F(UpdaterTest, ASilentEndpointOrAStalledDownloadFailsWhenNothingArrives) {
  tivenza::fixtures::LoopbackServer stalled;
  // The handler blocks until the server stops, so the check gets a connection but never a
  // response.
  stalled.http().Get("/api/app.php", [&stalled](const httplib::Request&, httplib::Response&) {
    stalled.wait_for_stop();
  });
  // /installer.run sends 10 bytes and then nothing more.
  stalled.add_stalling_body("/installer.run");
  stalled.start();
  auto updater_at = [&](const std::string& url) {
    UpdaterBuilder b = builder();
    // A stall limit of 1 s, far below kWaitTimeout, so the updater should fail before
    // await_while_held has to let go.
    b.set_stall_timeout(std::chrono::seconds(1));
    EXPECT_TRUE(b.set_endpoints({*Url::parse(url)}));
    auto u = b.build();
    EXPECT_TRUE(u) << u.error();
    return std::move(*u);
  };

  // The endpoint takes the request and never answers.
  auto checked =
      await_while_held(updater_at(stalled.url("/api/app.php")).check(), [&] { stalled.stop(); });
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("the update check failed: ")) << checked.error();

  // The download stops after its first 10 bytes.
  answer_check(200, release_json("0.4.7", stalled.url("/installer.run"), "c2ln"));
  // The check goes to the responsive site, and only the download goes to the stalled server.
  auto update = blocking_await(updater_at(endpoint()).check());
  ASSERT_TRUE(update && *update);
  uint64_t received = 0;
  int finished = 0;
  auto bytes = await_while_held(
      (*update)->download([&](uint64_t length, std::optional<uint64_t>) { received += length; },
                          [&] { ++finished; }),
      [&] { stalled.stop(); });
  ASSERT_FALSE(bytes);
  EXPECT_TRUE(bytes.error().starts_with("the download failed: ")) << bytes.error();
  // The 10 bytes that did arrive were reported, but the finish callback never ran.
  EXPECT_EQ(received, 10u);
  EXPECT_EQ(finished, 0);
}

TEST_F(UpdaterTest, AnHttpsEndpointThatNeverAnswersTheHandshakeFailsAfterTheStallTime) {
  // The system completes the connection for the listener, which never reads nor answers.
  tivenza::fixtures::SilentListener listener;
  // The listener accepts connections but never completes a TLS handshake, so the stall limit must
  // also cover the handshake.
  ASSERT_TRUE(listener.ok());
  const std::string url =
      "https://127.0.0.1:" + std::to_string(listener.port()) + "/api/app.php?updater=1";

  UpdaterBuilder b = builder();
  b.set_stall_timeout(std::chrono::seconds(1));
  ASSERT_TRUE(b.set_endpoints({*Url::parse(url)}));
  auto u = b.build();
  ASSERT_TRUE(u) << u.error();
  auto checked = await_while_held(u->check(), [&] { listener.close(); });
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("the update check failed: ")) << checked.error();
}

TEST_F(UpdaterTest, ASlowDownloadThatKeepsMovingIsNotCut) {
  // 100 bytes every 300 ms, for longer than the stall limit of 1 s.
  site().on_get("/slow.run", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
          if (offset >= 1000) {
            sink.done();
            return true;
          }
          if (offset > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
          // The write's result is returned, so a closed connection stops the provider.
          return sink.write(std::string(100, 's').data(), 100);
        });
  });
  answer_check(200, release_json("0.4.7", site().url("/slow.run"), "c2ln"));
  UpdaterBuilder b = builder();
  b.set_stall_timeout(std::chrono::seconds(1));
  ASSERT_TRUE(b.set_endpoints({*Url::parse(endpoint())}));
  auto u = b.build();
  ASSERT_TRUE(u) << u.error();
  auto update = blocking_await(u->check());
  ASSERT_TRUE(update && *update);
  auto bytes = blocking_await((*update)->download(nullptr, nullptr));
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, std::string(1000, 's'));
}

TEST_F(UpdaterTest, TheSignatureAndItsSignedVersion) {
  // A second, independent key pair, for a signature the configured public key must reject.
  auto other = MinisignTool::generate();
  ASSERT_TRUE(other) << other.error();
  auto other_signature = other->sign(kInstaller, "version:0.4.7");
  ASSERT_TRUE(other_signature);
  // The raw signature file text (not Base64) from the fixture's key, used to build the altered and
  // truncated cases.
  const std::string signed_file = *tool_->sign(kInstaller, "timestamp:1\tversion:0.4.7");

  const struct {
    const char* name;
    std::string signature;
    std::string announced;
    std::string error;  // empty: verifies
    // Defaults to requiring the signed version; only the "not required" case turns it off.
    bool require_version = true;
  } cases[] = {
      {"prehashed", signature(kInstaller), "0.4.7", ""},
      {"legacy", signature(kInstaller, "version:0.4.7", true), "0.4.7", ""},
      {"leading v on both sides", signature(kInstaller, "file:x\tversion:vv0.4.7"), "v0.4.7", ""},
      {"other bytes", signature("#!/bin/sh\nexit 1\n"), "0.4.7",
       "the signature does not match the downloaded file"},
      {"another key", tivenza::fixtures::base64(*other_signature), "0.4.7",
       "the signature was made with another key"},
      {"no signed version", signature(kInstaller, "timestamp:1\tfile:x"), "0.4.7",
       "the signature does not name the version it was made for"},
      {"version in another field", signature(kInstaller, "timestamp:1 version:0.4.7"), "0.4.7",
       "the signature does not name the version it was made for"},
      {"another signed version", signature(kInstaller, "version:0.4.8"), "0.4.7",
       "the signature was made for version 0.4.8, not 0.4.7"},
      {"no signed version, not required", signature(kInstaller, "timestamp:1"), "0.4.7", "", false},
      {"altered trusted comment",
       tivenza::fixtures::base64(signed_file.substr(0, signed_file.find("version:")) +
                                 "version:0.4.8" +
                                 signed_file.substr(signed_file.find("version:") + 13)),
       "0.4.8", "the signature's trusted comment has been altered"},
      {"not Base64", "ceci n'est pas une signature", "0.4.7",
       "the release's signature is not Base64"},
      {"truncated", tivenza::fixtures::base64(signed_file.substr(0, 120)), "0.4.7",
       "the signature is not a minisign signature file"},
  };
  // Each case builds an updater that announces the case's version and signature, then verifies
  // kInstaller directly, without downloading it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_check(200, release_json(c.announced, site().url("/installer.run"), c.signature));
    // Plain http is allowed, and require_version controls require_signed_version.
    UpdaterBuilder b = builder(true, c.require_version);
    ASSERT_TRUE(b.set_endpoints({*Url::parse(endpoint())}));
    auto u = b.build();
    ASSERT_TRUE(u);
    auto update = blocking_await(u->check());
    ASSERT_TRUE(update && *update) << (update ? "no update" : update.error());
    auto verified = (*update)->verify_signature(kInstaller);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << verified.error();
    } else {
      ASSERT_FALSE(verified);
      EXPECT_TRUE(verified.error().starts_with(c.error)) << verified.error();
    }
  }
}

TEST_F(UpdaterTest, InstallHandsOverOnlyVerifiedBytes) {
  announce();
  Update update = found();
  // Bytes that do not match the signature are refused before the launcher is called, and the
  // process is not ended.
  auto refused = update.install("#!/bin/sh\nrm -rf ~\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the signature does not match the downloaded file");
  EXPECT_TRUE(launcher_->installs.empty());
  EXPECT_EQ(exits_, 0);

  // A launcher error comes back from install() unchanged, and exit_after_install is not called.
  launcher_->answer = unexpected(std::string("the installer cannot be started: denied"));
  auto failed = update.install(kInstaller);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the installer cannot be started: denied");
  EXPECT_EQ(exits_, 0);

  // Back to success, with the earlier record cleared so exactly one hand-over is counted.
  launcher_->answer = {};
  launcher_->installs.clear();
  ASSERT_TRUE(update.install(kInstaller));
  EXPECT_EQ(exits_, 1);
  ASSERT_EQ(launcher_->installs.size(), 1u);
  const RecordedInstall& r = launcher_->installs[0];
  EXPECT_EQ(r.installer, kInstaller);
  // The file name matches the last segment of the announced address; the bundle type comes from
  // the target and the install mode from the settings.
  EXPECT_EQ(r.file_name, "installer.run");
  EXPECT_EQ(r.bundle_type, "run");
  EXPECT_EQ(r.install_mode, "passive");
  EXPECT_EQ(r.program, "/opt/app/program");
  EXPECT_EQ(r.arguments, (std::vector<std::string>{"--flag", "a b"}));
}

}  // namespace
}  // namespace host
