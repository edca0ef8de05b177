// app_update against a loopback update endpoint, with releases signed by the real minisign
// program, in an application whose installer hand-over and exit are recorded.
#include "update/app_update.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/runtime/blocking_await.h"
#include "host/updater/updater.h"
#include "tests/fixtures/minisign_tool.h"
#include "tests/fixtures/peak_memory.h"
#include "tests/fixtures/standin_site.h"

namespace tivenza::update {

// Field-by-field equality so EXPECT_EQ can compare progress values. It sits in UpdateProgress's
// namespace so lookup finds it.
bool operator==(const UpdateProgress& a, const UpdateProgress& b) {
  return a.received == b.received && a.total == b.total && a.installing == b.installing;
}

namespace {

using fixtures::MinisignTool;
using fixtures::StandinSite;

// The installer body the site serves. Its size is the expected received and total after a
// download.
constexpr std::string_view kInstaller = "#!/bin/sh\necho 'version 0.4.7'\n";
// Sent as the X-Tivenza-Key header. The tests check where it goes.
constexpr std::string_view kKey = "AbCdEfGhIjKlMnOpQrStUv12";

// Stands in for the installer hand-over. It records each installer's bytes and the progress at
// launch, and starts nothing.
class RecordingLauncher final : public host::InstallerLauncher {
 public:
  explicit RecordingLauncher(UpdateState& state) : state_(state) {}
  host::Result<void> launch(const host::InstallRequest& request) override {
    installers.emplace_back(request.installer);
    progress_at_launch = app_update_progress(state_);
    return {};
  }
  std::vector<std::string> installers;
  UpdateProgress progress_at_launch;

 private:
  UpdateState& state_;
};

class AppUpdateTest : public ::testing::Test {
 protected:
  // Builds an application at 0.4.6, so 0.4.7 counts as newer. Its updater is allowed to talk to
  // the loopback site and requires signatures from the test key.
  void SetUp() override {
    auto tool = MinisignTool::shared();
    // An ASSERT in SetUp ends the test when the signing tool or the site cannot be had.
    ASSERT_TRUE(tool) << tool.error();
    tool_ = *tool;
    auto site = StandinSite::start();
    ASSERT_TRUE(site) << site.error();
    site_ = std::move(*site);
    host::HostContext context{
        "com.example.app", *host::parse_semver("0.4.6"), nullptr, std::nullopt, {{}, {}}, {}, {}};
    context.plugin_config.emplace("updater",
                                  host::Json{{"dangerousInsecureTransportProtocol", true},
                                             {"pubkey", tool_->public_key_setting()},
                                             {"requireSignedVersion", true},
                                             {"windows", {{"installMode", "passive"}}}});
    app_ = std::make_unique<host::App>(std::move(context), nullptr);
    // The exit hook counts exits instead of ending the test process.
    app_->manage<host::UpdaterFacility>(host::UpdaterFacility{launcher_, [this] { ++exits_; }});
  }

  host::Result<bool> update(bool retry = false) {
    auto endpoint = host::Url::parse(site_->url("/api/app.php?updater=1"));
    return host::blocking_await(app_update(*app_, *endpoint, state_, kKey, retry));
  }
  UpdateProgress progress() { return app_update_progress(state_); }

  // The signature carries a comment with the version, 0.4.7 by default. The updater checks it
  // against the release's version. On failure the test is marked failed and the text is empty.
  std::string signature(std::string_view data, std::string_view version = "0.4.7") {
    auto s = tool_->sign(data, "timestamp:1\tversion:" + std::string(version));
    EXPECT_TRUE(s) << s.error();
    return s ? fixtures::base64(*s) : std::string();
  }
  // The endpoint answers with status and body; the release's installer is kInstaller.
  void serve(int status, std::string body) {
    // Status and body are captured by value, so the handler outlives this call. An empty body
    // sends no content, as the 204 case needs.
    site_->on_get("/api/app.php", [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!body.empty())
        res.set_content(body, "application/json");
    });
    site_->on_get("/tivenza.run", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kInstaller), "application/octet-stream");
    });
  }
  // Release JSON with a linux-x86_64 entry only. By default it points at the installer that serve
  // registers.
  std::string release(std::string_view version,
                      const std::string& sig,
                      std::string path = "/tivenza.run") {
    return host::Json{
        {"version", version},
        {"platforms", {{"linux-x86_64", {{"url", site_->url(path)}, {"signature", sig}}}}}}
        .dump();
  }

  const MinisignTool* tool_ = nullptr;
  std::unique_ptr<StandinSite> site_;
  UpdateState state_;
  // Declared after state_, so state_ already exists when the launcher binds its reference to it.
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>(state_);
  // Members are destroyed in reverse order, so app_ goes before launcher_ and state_.
  std::unique_ptr<host::App> app_;
  int exits_ = 0;
};

// A missing total is written as null. The fields come in the order received, total, installing.
TEST(UpdateProgress, JsonForm) {
  EXPECT_EQ(host::write_json(to_json(UpdateProgress{})),
            R"({"received":0,"total":null,"installing":false})");
  EXPECT_EQ(host::write_json(to_json(UpdateProgress{1048576, 52428800, true})),
            R"({"received":1048576,"total":52428800,"installing":true})");
}

TEST_F(AppUpdateTest, InstallsAVerifiedNewerRelease) {
  serve(200, release("0.4.7", signature(kInstaller)));
  auto updated = update();
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_TRUE(*updated);
  ASSERT_EQ(launcher_->installers.size(), 1u);
  EXPECT_EQ(launcher_->installers[0], kInstaller);
  EXPECT_EQ(exits_, 1);
  // received and total both equal the installer's size, and installing is already true when the
  // launcher runs.
  const UpdateProgress done{kInstaller.size(), kInstaller.size(), true};
  EXPECT_EQ(launcher_->progress_at_launch, done);
  EXPECT_EQ(progress(), done);

  // The access key on both requests.
  for (const char* path : {"/api/app.php", "/tivenza.run"}) {
    auto request = site_->wait_request(StandinSite::path_is(path));
    ASSERT_TRUE(request) << path;
    EXPECT_EQ(request->header("X-Tivenza-Key"), kKey) << path;
  }
}

TEST_F(AppUpdateTest, ARefusedVersionIsHeldBackUntilTheUserRetries) {
  serve(200, release("0.4.7", signature(kInstaller)));
  const int64_t now = unix_now();
  const auto file = std::filesystem::path(testing::TempDir()) / "held" / "update-refusal.json";
  // A refusal file for 0.4.7 is written so the retry at the end can show that it gets removed.
  ASSERT_TRUE(write_refusal_file(file, {"0.4.7", "busy", "", now}));
  state_.refusal_file = file;

  // Only the first case, the same version refused just now, should stop the download. A different
  // version, or a refusal older than the hold, lets it through.
  const struct {
    const char* name;
    UpdateRefusal refusal;
    bool downloads;
  } cases[] = {
      {"this version, just now", {"0.4.7", "busy", "", now}, false},
      {"another version", {"0.4.8", "busy", "", now}, true},
      {"this version, over an hour ago", {"0.4.7", "busy", "", now - 3601}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_.refusal = c.refusal;
    // A recognisable progress, so a refused call can be seen to leave it alone.
    state_.progress = UpdateProgress{7, 9, true};
    // Requests before this mark belong to earlier cases and are not looked at.
    const size_t mark = site_->request_mark();
    auto updated = update();
    // A zero wait only looks at requests already made, since the update has finished by then.
    const bool downloaded =
        site_
            ->wait_request(StandinSite::path_is("/tivenza.run"), std::chrono::milliseconds(0), mark)
            .has_value();
    EXPECT_EQ(downloaded, c.downloads);
    if (c.downloads)
      continue;
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), std::string(kUpdateRefused) + refusal_text(c.refusal));
    EXPECT_EQ(progress(), (UpdateProgress{7, 9, true}));
  }

  // Asked for by the user: downloaded, and the refusal forgotten, in the file too.
  state_.refusal = UpdateRefusal{"0.4.7", "busy", "", now};
  // retry overrides the fresh refusal, clears it in memory and removes the file written above.
  auto retried = update(true);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_FALSE(state_.refusal);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The key must reach only the endpoint's own origin, never the other one, whichever step crosses
// over.
TEST_F(AppUpdateTest, TheAccessKeyGoesToTheEndpointsOriginOnly) {
  // The site's endpoint sends the check on to the other origin (another port), whose release
  // lies at the site and moves to the other origin, or lies there at once.
  const std::string sig = signature(kInstaller);
  for (const std::string& url : {site_->url("/moved.run"), site_->other_url("/tivenza.run")}) {
    SCOPED_TRACE(url);
    const size_t mark = site_->request_mark();
    site_->on_get(
        "/api/app.php", [this, url, sig](const httplib::Request& req, httplib::Response& res) {
          // Only the site's copy redirects. The other origin answers with the release itself.
          if (site_->origin_of(req) == fixtures::Origin::site) {
            res.status = 302;
            res.set_header("Location", site_->other_url("/api/app.php?updater=1"));
            return;
          }
          res.set_content(
              host::Json{{"version", "0.4.7"},
                         {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sig}}}}}}
                  .dump(),
              "application/json");
        });
    site_->on_get("/moved.run", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", site_->other_url("/tivenza.run"));
    });
    site_->on_get("/tivenza.run", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kInstaller), "application/octet-stream");
    });
    auto updated = update();
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_TRUE(*updated);

    const auto requests = site_->requests();
    ASSERT_GT(requests.size(), mark);
    // Every request since the mark is checked: those at the site carry the key, and those at the
    // other origin carry none.
    for (size_t i = mark; i < requests.size(); ++i) {
      const bool at_site = requests[i].origin == fixtures::Origin::site;
      EXPECT_EQ(requests[i].header("X-Tivenza-Key"), at_site ? kKey : "")
          << (at_site ? "site " : "other ") << requests[i].target;
    }
    // In both runs the last request is the download, served from the other origin.
    EXPECT_EQ(requests.back().origin, fixtures::Origin::other);
    EXPECT_EQ(requests.back().path, "/tivenza.run");
  }
}

TEST_F(AppUpdateTest, NoNewerReleaseLeavesTheProgressAsItWas) {
  const UpdateProgress earlier{512, 2048, true};
  // A 204 with no body, the same version and an older version all mean no update. Nothing is
  // downloaded, so the signature is never checked.
  for (auto [status, body] :
       {std::pair{204, std::string()}, std::pair{200, release("0.4.6", "c2ln")},
        std::pair{200, release("0.4.5", "c2ln")}}) {
    SCOPED_TRACE(body);
    state_.progress = earlier;
    serve(status, body);
    auto updated = update();
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_FALSE(*updated);
    EXPECT_EQ(progress(), earlier);
  }
  EXPECT_TRUE(launcher_->installers.empty());
}

// The expected progress shows which step failed. Check failures keep the earlier value, a failed
// download leaves it reset, and signature failures follow a full download with installing set.
TEST_F(AppUpdateTest, EachFailureSaysWhyAndLeavesTheProgressAsTheStepLeftIt) {
  const UpdateProgress earlier{512, 2048, false};
  const UpdateProgress reset{};
  const UpdateProgress downloaded{kInstaller.size(), kInstaller.size(), true};
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string text;
    UpdateProgress after;
  } cases[] = {
      {"check status", 500, "",
       "Mise à jour impossible : the update endpoint answered with status 500", earlier},
      {"unreadable release", 200, "{\"version\"",
       "Mise à jour impossible : the release is not JSON", earlier},
      {"no entry for the platform", 200,
       host::Json{{"version", "0.4.7"}, {"platforms", host::Json::object()}}.dump(),
       "Mise à jour impossible : the release has no entry for the platform linux-x86_64-run or "
       "linux-x86_64",
       earlier},
      {"download status", 200, release("0.4.7", "c2ln", "/missing.run"),
       "Mise à jour impossible : the download answered with status 404", reset},
      {"bad signature", 200, release("0.4.7", signature("#!/bin/sh\necho autre\n")),
       "Mise à jour impossible : the signature does not match the downloaded file", downloaded},
      {"another signed version", 200, release("0.4.7", signature(kInstaller, "0.4.8")),
       "Mise à jour impossible : the signature was made for version 0.4.8, not 0.4.7", downloaded},
      {"bad Base64", 200, release("0.4.7", "%%%"),
       "Mise à jour impossible : the release's signature is not Base64", downloaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state_.progress = earlier;
    serve(c.status, c.body);
    // Registered for every case; only the download-status case points at it.
    site_->on_get("/missing.run",
                  [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    auto updated = update();
    ASSERT_FALSE(updated);
    // Only the start is compared, since the updater may append more detail.
    EXPECT_TRUE(updated.error().starts_with(c.text)) << updated.error();
    EXPECT_EQ(progress(), c.after) << host::write_json(to_json(progress()));
  }
  EXPECT_TRUE(launcher_->installers.empty());
  EXPECT_EQ(exits_, 0);
}

// A chunked response has no Content-Length. So record_update_chunk gets nullopt and total stays
// null, while received still counts the bytes.
TEST_F(AppUpdateTest, WithoutAContentLengthTheTotalStaysNull) {
  serve(200, release("0.4.7", signature(kInstaller)));
  site_->on_get("/tivenza.run", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       // The first call sends the whole installer in one write,
                                       // and the next call ends the stream.
                                       if (offset == 0)
                                         sink.write(kInstaller.data(), kInstaller.size());
                                       else
                                         sink.done();
                                       return true;
                                     });
  });
  auto updated = update();
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(progress(), (UpdateProgress{kInstaller.size(), std::nullopt, true}));
}

TEST_F(AppUpdateTest, CallsWhileAnUpdateRunsJoinIt) {
  // An installer large enough that every extra copy of it shows in the peak memory.
  const std::string big(uint64_t(32) << 20, 'x');
  serve(200, release("0.4.7", signature(big)));
  site_->on_get("/tivenza.run", [&big](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(big.size(), "application/octet-stream",
                             [&big](size_t offset, size_t length, httplib::DataSink& sink) {
                               // At most 1 MiB per write, so the download arrives in several
                               // chunks.
                               return sink.write(big.data() + offset,
                                                 std::min<size_t>(length, 1 << 20));
                             });
  });
  auto endpoint = host::Url::parse(site_->url("/api/app.php?updater=1"));

  for (int calls : {2, 8}) {
    SCOPED_TRACE(calls);
    const size_t mark = site_->request_mark();
    const size_t installs = launcher_->installers.size();
    const uint64_t peak_before = *fixtures::peak_memory_kib() * 1024;
    // One thread: every call has begun before the first one's check can answer.
    asio::io_context io;
    // The work guard keeps run_one waiting instead of returning when no handler is ready. The loop
    // ends by counting outcomes.
    auto work = asio::make_work_guard(io);
    std::vector<host::Result<bool>> outcomes;
    for (int i = 0; i < calls; ++i) {
      // Every call is spawned before any handler runs, so all of them are waiting when the first
      // check goes out.
      asio::co_spawn(io, app_update(*app_, *endpoint, state_, kKey),
                     [&](std::exception_ptr, host::Result<bool> r) { outcomes.push_back(r); });
    }
    while (outcomes.size() < size_t(calls))
      io.run_one();

    for (const auto& outcome : outcomes) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_TRUE(*outcome);
    }
    std::vector<std::string> paths;
    for (const auto& r : site_->requests())
      paths.push_back(r.path);
    // Drops earlier rounds' requests. What remains must be one check and one download for all the
    // calls together.
    paths.erase(paths.begin(), paths.begin() + std::ptrdiff_t(mark));
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/app.php", "/tivenza.run"}));
    EXPECT_EQ(launcher_->installers.size(), installs + 1);
    EXPECT_EQ(progress(), (UpdateProgress{big.size(), big.size(), true}));
    // The download and the installer's copy, once.
    EXPECT_LT(*fixtures::peak_memory_kib() * 1024 - peak_before, 3 * big.size());
    launcher_->installers.clear();
  }
}

TEST_F(AppUpdateTest, AnApplicationWithoutAnUpdaterCannotUpdate) {
  // This application has no updater settings and no updater facility, so building the updater
  // fails.
  host::App bare(
      host::HostContext{
          "com.example.app", *host::parse_semver("0.4.6"), nullptr, std::nullopt, {{}, {}}, {}, {}},
      nullptr);
  auto endpoint = host::Url::parse(site_->url("/api/app.php?updater=1"));
  auto updated = host::blocking_await(app_update(bare, *endpoint, state_, kKey));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "Mise à jour impossible : the application has no updater");
}

}  // namespace
}  // namespace tivenza::update
