// The provider gateway against a hostile provider: bodies that never end or that inflate, replies
// that announce much and stall, images that never come, more slow fetches than the program has
// files, and a page that leaves with its images still waiting.
#include <sys/resource.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/fixtures/hostile_provider.h"
#include "tests/fixtures/peak_memory.h"

#ifndef TIVENZA_TESTKEY_PROGRAM_PATH
// Empty when the build names no test program; the stall test then skips.
#define TIVENZA_TESTKEY_PROGRAM_PATH ""
#endif

namespace tivenza::e2e {
namespace {

using nlohmann::json;

// The exact body each hostile fetch must get, together with status 502.
constexpr std::string_view kUnreachable = R"({"error":"Serveur du fournisseur injoignable"})";

// The page's helpers: provider addresses, and an image's size once it has loaded.
constexpr std::string_view kPageScript = R"(<script src="/report.js"></script><script>
const provider = (target, image) =>
    "provider://localhost/?u=" + encodeURIComponent(target) + (image ? "&k=img" : "");
const loaded = (src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve({width: img.naturalWidth});
  img.onerror = () => resolve({error: true});
  img.src = src;
});
const call = (cmd, args) => window.__TIVENZA_IPC__.invoke(cmd, args).then(
    (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
)";

// kPageScript ends inside an open script element, so the constants and body run in it and this
// closes it.
std::string page(const std::string& constants, std::string_view body) {
  return std::string(kPageScript) + constants + std::string(body) + "\n</script>";
}

// Dumps the value as JSON, making a URL a quoted JavaScript string literal.
std::string constant(const std::string& name, const std::string& value) {
  return "const " + name + " = " + json(value).dump() + ";\n";
}

// A page that waits at GET /go until the test lets it on.
class Gate {
 public:
  // The handler holds the request until open() or kWaitTimeout, then answers "go" either way.
  explicit Gate(fixtures::StandinSite& site) {
    site.on_get("/go", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      opened_.wait_for(lock, kWaitTimeout, [this] { return open_; });
      res.set_content("go", "text/plain");
    });
  }
  // Opening on destruction releases a handler still waiting when a test stops early.
  ~Gate() { open(); }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

using ProviderLimitsTest = ProgramTest;

// Expects 300 << 20 bytes (300 MiB) from both the sized and the chunked list, a 502 for each of
// the four hostile fetches run together, and a resident peak under 2 << 20 KiB, that is 2 GiB.
TEST_F(ProviderLimitsTest, ALargeListPassesAndEndlessOrInflatingBodiesFailWithinTheMemoryBound) {
  fixtures::HostileProvider hostile;
  site().add_page("/open.php", page(constant("LIST", hostile.url("/list/300")) +
                                        constant("CHUNKED", hostile.url("/chunked/300")) +
                                        constant("ENDLESS", hostile.url("/endless")) +
                                        constant("BOMB", hostile.url("/bomb")),
                                    R"(
const outcome = async (target) => {
  const reply = await fetch(provider(target));
  return reply.status === 200 ? {status: 200, size: (await reply.arrayBuffer()).byteLength}
                              : {status: reply.status, body: await reply.text()};
};
(async () => {
  const list = await outcome(LIST);
  const chunked = await outcome(CHUNKED);
  const hostile = await Promise.all([ENDLESS, ENDLESS, ENDLESS, BOMB].map(outcome));
  await report({list, chunked, hostile});
})().catch((error) => report({error: String(error)}));)"));
  auto run = launch_signed_in();
  ASSERT_TRUE(run) << run.error();
  // Three minutes, since the page reads two 300 MiB bodies first.
  auto seen = site().next_report(std::chrono::minutes(3));
  ASSERT_TRUE(seen) << "no report\n" << run->stderr_text();
  ASSERT_FALSE(seen->contains("error")) << seen->dump();

  EXPECT_EQ((*seen)["list"], (json{{"status", 200}, {"size", 300 << 20}}));
  EXPECT_EQ((*seen)["chunked"], (json{{"status", 200}, {"size", 300 << 20}}));
  ASSERT_EQ((*seen)["hostile"].size(), 4u);
  for (const json& reply : (*seen)["hostile"])
    EXPECT_EQ(reply, (json{{"status", 502}, {"body", kUnreachable}}));
  const auto peak = fixtures::peak_memory_kib(run->pid());
  ASSERT_TRUE(peak);
  EXPECT_LT(*peak, uint64_t{2} << 20) << "peak resident memory " << (*peak >> 10) << " MiB";
}

TEST_F(ProviderLimitsTest, TwoStalledRepliesThatAnnounce384MiBLeaveRoomForAList) {
  fixtures::HostileProvider hostile;
  Gate gate(site());
  site().add_page("/open.php", page(constant("ANNOUNCE", hostile.url("/announce/384")) +
                                        constant("LIST", hostile.url("/list/1")),
                                    R"(
(async () => {
  for (let i = 0; i < 2; ++i) fetch(provider(ANNOUNCE)).catch(() => {});
  await fetch("/go");
  const reply = await fetch(provider(LIST));
  await report({status: reply.status, size: (await reply.arrayBuffer()).byteLength});
})().catch((error) => report({error: String(error)}));)"));
  auto run = launch_signed_in();
  ASSERT_TRUE(run) << run.error();
  // Both have sent their 10 bytes before the list is asked for.
  ASSERT_TRUE(hostile.wait_arrived("sent /announce/", 2)) << run->stderr_text();
  gate.open();
  auto seen = site().next_report();
  ASSERT_TRUE(seen) << "no report\n" << run->stderr_text();
  // The list must still come whole: 1 << 20 bytes.
  EXPECT_EQ(*seen, (json{{"status", 200}, {"size", 1 << 20}}));
}

TEST_F(ProviderLimitsTest, FourStalledImagesGiveTheirPermitsBackAndAFifthLoads) {
  if (std::string(TIVENZA_TESTKEY_PROGRAM_PATH).empty())
    GTEST_SKIP() << "no test build of the program";
  fixtures::HostileProvider hostile;
  // Two providers that never answer and two that send a head and 10 bytes, then nothing.
  site().add_page("/open.php", page(constant("HELD", hostile.url("/held/")) +
                                        constant("ANNOUNCE", hostile.url("/announce/1?image&")) +
                                        constant("LOGO", site().other_url("/provider/logo.gif")),
                                    R"(
(async () => {
  const stalled = [HELD + "a", HELD + "b", ANNOUNCE + "c", ANNOUNCE + "d"].map(
      (target) => loaded(provider(target, true)));
  const image = await loaded(provider(LOGO, true));
  await report({image, stalled: await Promise.all(stalled)});
})();)"));
  // The image fetches wait 2 s for a byte, not 30.
  auto run = launch_signed_in({.program = TIVENZA_TESTKEY_PROGRAM_PATH,
                               .env = {{"TIVENZA_TEST_IMAGE_STALL_SECONDS", "2"}}});
  ASSERT_TRUE(run) << run.error();
  auto seen = site().next_report();
  ASSERT_TRUE(seen) << "the fifth image did not load\n" << run->stderr_text();
  // The logo is 1 pixel wide; it loading proves the stalled fetches gave their permits back.
  EXPECT_EQ((*seen)["image"], (json{{"width", 1}}));
  EXPECT_EQ((*seen)["stalled"], json::parse(R"([{"error":true},{"error":true},{"error":true},
      {"error":true}])"));
  // One request for each stalled target, so none was retried.
  EXPECT_EQ(hostile.arrived("/held/"), 2u);
  EXPECT_EQ(hostile.arrived("/announce/"), 2u);
}

TEST_F(ProviderLimitsTest, MoreSlowFetchesThanTheProgramHasFilesLeaveItWorking) {
  fixtures::HostileProvider hostile;
  Gate gate(site());
  site().add_page("/open.php", page(constant("HELD", hostile.url("/held/")) +
                                        constant("LOGO", site().other_url("/provider/logo.gif")),
                                    R"(
(async () => {
  const held = [];
  for (let i = 0; i < 1100; ++i)
    held.push(fetch(provider(HELD + i)).then((reply) => reply.status, () => 0));
  await fetch("/go");
  const image = await loaded(provider(LOGO, true));
  const engine = await call("vlc_open", {url: "http://127.0.0.1:9/none.ts", start: 0,
                                         audioLang: "", x: 0, y: 0, width: 64, height: 36});
  await call("vlc_close", {});
  await report({step: "during", image, engine});
  const statuses = await Promise.all(held);
  await report({step: "done", answered: statuses.filter((s) => s === 200).length});
})().catch((error) => report({error: String(error)}));)"));
  // The soft limit of a desktop session.
  rlimit limit{};
  // Reads this process's hard limit so prlimit keeps it and lowers only the soft limit to 1024,
  // below the page's 1100 fetches.
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::string hard =
      limit.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_max);
  auto run = launch_signed_in({.program = "/usr/bin/prlimit",
                               .args = {"--nofile=1024:" + hard, "--", program_path().string()}});
  ASSERT_TRUE(run) << run.error();

  // Once the gateway has its connections open, the page goes on.
  EXPECT_TRUE(hostile.wait_arrived("/held/", 32));
  gate.open();
  // The image and the engine call have to work while all the held fetches are still open.
  auto during = site().wait_report([](const json& r) { return r.value("step", "") == "during"; });
  ASSERT_TRUE(during) << "no report\n" << run->stderr_text();
  EXPECT_EQ((*during)["image"], (json{{"width", 1}}));
  EXPECT_EQ((*during)["engine"], (json{{"ok", true}, {"value", nullptr}}));

  // Once released, every held fetch must end with 200, so none was dropped for lack of files.
  hostile.release_held();
  auto done = site().wait_report([](const json& r) { return r.value("step", "") == "done"; },
                                 std::chrono::minutes(3));
  // On failure, prints how many reports did arrive.
  ASSERT_TRUE(done) << "no report\n" << site().reports().size();
  EXPECT_EQ((*done)["answered"], 1100);
}

TEST_F(ProviderLimitsTest, ImagesOfAPageThatLeftDoNotKeepTheNextPageWaiting) {
  fixtures::HostileProvider hostile(256);
  Gate gate(site());
  site().add_page("/open.php", page(constant("HELD", hostile.url("/held/")), R"(
(async () => {
  const images = [];
  for (let i = 0; i < 200; ++i) {
    images.push(new Image());
    images[i].src = provider(HELD + i, true);
  }
  await fetch("/go");
  location.href = "/next.php";
})();)"));
  site().add_page("/next.php", page(constant("LOGO", site().other_url("/provider/logo.gif")), R"(
loaded(provider(LOGO, true)).then((image) => report({image}));)"));
  auto run = launch_signed_in();
  ASSERT_TRUE(run) << run.error();

  // Four images are on the network, the others wait for a permit; then the page leaves.
  EXPECT_TRUE(hostile.wait_arrived("/held/", 4));
  gate.open();
  auto seen = site().next_report();
  ASSERT_TRUE(seen) << "the next page's image did not load\n" << run->stderr_text();
  // Loads even though the first page's images are still held.
  EXPECT_EQ((*seen)["image"], (json{{"width", 1}}));
}

}  // namespace
}  // namespace tivenza::e2e
