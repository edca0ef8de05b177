// The provider gateway as a site page meets it: a list and an image of a provider on another
// origin, through provider://, with the image's second request answered from the program's cache.
#include <sstream>

#include "tests/e2e/harness.h"

namespace tivenza::e2e {
namespace {

using ProviderTest = ProgramTest;

TEST_F(ProviderTest, ASitePageFetchesAListAndShowsAnImageThroughTheGateway) {
  // The provider is the stand-in site's other origin, serving its /provider/ folder.
  const std::string list = site().other_url("/provider/channels.json");
  const std::string logo = site().other_url("/provider/logo.gif");
  site().add_page("/open.php", R"(<!doctype html>
<style>html, body { margin: 0; background: #000; }
  img { position: fixed; left: 0; top: 0; width: 100vw; height: 100vh; }</style>
<img id="logo"><script src="/report.js"></script><script>
  const provider = (target, image) =>
      "provider://localhost/?u=" + encodeURIComponent(target) + (image ? "&k=img" : "");
  const headers = (reply) => ({status: reply.status, type: reply.headers.get("content-type"),
                               cache: reply.headers.get("cache-control")});
  (async () => {
    const seen = {};
    const reply = await fetch(provider()" +
                                   nlohmann::json(list).dump() + R"());
    seen.list = {...headers(reply), body: await reply.json()};
    const img = document.getElementById("logo");
    seen.image = await new Promise((resolve) => {
      img.onload = () => resolve({width: img.naturalWidth, height: img.naturalHeight});
      img.onerror = () => resolve({error: true});
      img.src = provider()" + nlohmann::json(logo).dump() +
                                   R"(, true);
    });
    const again = await fetch(provider()" +
                                   nlohmann::json(logo).dump() + R"(, true),
                              {cache: "no-store"});
    seen.again = {...headers(again), size: (await again.arrayBuffer()).byteLength};
    await report(seen);
  })().catch((error) => report({error: String(error)}));
</script>)");
  auto run = launch_signed_in();
  ASSERT_TRUE(run) << run.error();
  auto seen = site().next_report();
  ASSERT_TRUE(seen) << "no report\n" << run->stderr_text();
  ASSERT_FALSE(seen->contains("error")) << seen->dump();

  EXPECT_EQ((*seen)["list"]["status"], 200);
  EXPECT_EQ((*seen)["list"]["type"], "application/json");
  EXPECT_EQ((*seen)["list"]["cache"], "no-store");
  EXPECT_EQ((*seen)["list"]["body"]["channels"][0]["name"], "Chaîne Une");
  EXPECT_EQ((*seen)["image"], nlohmann::json({{"width", 1}, {"height", 1}}));
  EXPECT_EQ((*seen)["again"], nlohmann::json::parse(R"({"status":200,"type":"image/gif",
      "cache":"public, max-age=604800","size":35})"));

  // The provider saw each once, with the gateway's headers and nothing of the page's.
  std::vector<fixtures::RecordedRequest> logos, lists;
  for (const auto& r : site().requests()) {
    if (r.path == "/provider/logo.gif")
      logos.push_back(r);
    if (r.path == "/provider/channels.json")
      lists.push_back(r);
  }
  ASSERT_EQ(logos.size(), 1u);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(logos[0].origin, fixtures::Origin::other);
  EXPECT_EQ(logos[0].header("User-Agent"), "IPTVSmartersPro");
  EXPECT_EQ(logos[0].header("Accept-Language"), "fr");
  EXPECT_EQ(logos[0].header("Referer"), "");
  EXPECT_EQ(logos[0].header("Cookie"), "");

  // The image fills the page once it has been painted.
  host::Result<Rgb> shown = host::unexpected(std::string("no screenshot"));
  EXPECT_TRUE(wait_until([&] {
    if (auto shot = display().screenshot(shot_path("logo.png")); !shot) {
      shown = host::unexpected(shot.error());
      return false;
    }
    shown = pixel(shot_path("logo.png"), 700, 450);
    return shown && shown->close_to({200, 30, 160}, 6);
  })) << (shown ? (std::ostringstream() << *shown).str() : shown.error());
}

}  // namespace
}  // namespace tivenza::e2e
