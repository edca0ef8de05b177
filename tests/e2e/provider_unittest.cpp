// The provider gateway as a site page meets it: a list and an image of a provider on another
// origin, through provider://, with the image's second request answered from the program's cache;
// and what other origins may not do with it.
#include <sstream>

#include "tests/e2e/harness.h"

namespace tivenza::e2e {
namespace {

class ProviderTest : public ProgramTest {
 protected:
  // The report of the page that names itself `who`, once it has come.
  std::optional<nlohmann::json> report_of(const std::string& who) {
    return site().wait_report([&](const nlohmann::json& r) { return r.value("who", "") == who; });
  }
};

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

// What a page tries through the gateway, in every page and frame of the test below: a fetch, an
// XHR, a crossorigin image read back from a canvas, and a plain image read back likewise. Each
// target names the page, so that the provider's log tells who reached it. It reports what it read
// to the site, and tells the top page that it is done.
std::string gateway_probe(const fixtures::StandinSite& site) {
  return R"(<script>
const who = new URLSearchParams(location.search).get("who") ||
    (location.protocol === "provider:" ? "provider-document" : "site");
const provider = (path, image) => "provider://localhost/?u=" +
    encodeURIComponent()" +
         nlohmann::json(site.other_url("")).dump() +
         R"( + path + (path.includes("?") ? "&" : "?") + "from=" + who) + (image ? "&k=img" : "");
const pixel = (src, crossorigin) => new Promise((resolve) => {
  const img = new Image();
  if (crossorigin) img.crossOrigin = "anonymous";
  img.onload = () => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const context = canvas.getContext("2d");
    context.drawImage(img, 0, 0);
    try { resolve({pixel: Array.from(context.getImageData(0, 0, 1, 1).data)}); }
    catch (error) { resolve({shown: true, read: String(error.name)}); }
  };
  img.onerror = () => resolve({error: "load"});
  img.src = src;
});
(async () => {
  const seen = {who, origin: location.origin};
  seen.fetch = await fetch(provider("/provider/channels.json")).then(
      (reply) => reply.json(), (error) => ({error: String(error.name)}));
  seen.xhr = await new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open("GET", provider("/provider/channels.json?xhr"));
    xhr.onload = () => resolve(JSON.parse(xhr.responseText));
    xhr.onerror = () => resolve({error: "network"});
    xhr.send();
  });
  seen.cors_image = await pixel(provider("/provider/logo.gif?cors", true), true);
  seen.plain_image = await pixel(provider("/provider/logo.gif?plain", true), false);
  await fetch()" +
         nlohmann::json(site.url("/report")).dump() +
         R"(, {method: "POST", body: JSON.stringify(seen)});
  window.top.postMessage(who, "*");
})();
</script>)";
}

TEST_F(ProviderTest, NoPageOfAnotherOriginReadsThroughTheGateway) {
  const std::string probe = gateway_probe(site());
  site().add_page("/foreign.php", probe);
  site().add_page("/provider/hostile.html", probe);
  const std::string alias = "http://localhost:" + std::to_string(site().port());
  // The site's page probes for itself, holds frames of two other origins, a sandboxed frame and
  // provider documents in a frame and an object, then tries to show a provider document as its page
  // and at last goes to a page of another origin, which probes as well.
  site().add_page(
      "/open.php",
      R"(<script src="/report.js"></script>)" + probe + R"(
<iframe src=")" +
          site().other_url("/foreign.php?who=other-port-frame") + R"("></iframe>
<iframe src=")" +
          alias + R"(/foreign.php?who=other-host-frame"></iframe>
<iframe sandbox="allow-scripts" srcdoc="<script>
  fetch('provider://localhost/?u=' + encodeURIComponent(')" +
          site().other_url("/provider/channels.json?from=sandboxed-frame") + R"('))
    .then((r) => r.text(), (e) => e.name).then((t) => parent.postMessage('sandboxed-frame ' + t, '*'));
</script>"></iframe>
<iframe id="document"></iframe>
<script>
  const hostile = (who) => "provider://localhost/?u=" + encodeURIComponent()" +
          nlohmann::json(site().other_url("/provider/hostile.html")).dump() + R"() + "&who=" + who;
  document.getElementById("document").src = hostile("provider-frame");
  const object = document.createElement("object");
  object.type = "text/html";
  object.data = hostile("provider-object");
  document.body.append(object);
  const done = new Set(), sandboxed = [];
  window.addEventListener("message", async (event) => {
    const text = String(event.data);
    if (text.startsWith("sandboxed-frame ")) sandboxed.push(text.slice(16));
    done.add(text.split(" ")[0]);
    if (!["site", "other-port-frame", "other-host-frame", "sandboxed-frame"].every((w) => done.has(w)))
      return;
    const frame = document.getElementById("document");
    // An ignored navigation leaves the frame's first, empty document, which this page may read.
    const shown = frame.contentDocument ? frame.contentDocument.URL : "a provider document";
    await report({who: "site-after-frames", sandboxed, provider_frame: shown});
    location.href = hostile("provider-top");
    setTimeout(() => { location.href = )" +
          nlohmann::json(site().other_url("/foreign.php?who=foreign-top")).dump() + R"(; }, 2000);
  });
</script>)");
  auto run = launch_signed_in();
  ASSERT_TRUE(run) << run.error();
  const auto own = report_of("site");
  const auto after_frames = report_of("site-after-frames");
  ASSERT_TRUE(own && after_frames) << nlohmann::json(site().reports()).dump() << "\n"
                                   << run->stderr_text();

  // The site's own page reads all.
  EXPECT_EQ((*own)["fetch"]["channels"][0]["name"], "Chaîne Une") << own->dump();
  EXPECT_EQ((*own)["xhr"]["channels"][1]["name"], "Chaîne Deux") << own->dump();
  EXPECT_EQ((*own)["cors_image"], nlohmann::json::parse(R"({"pixel":[200,30,160,255]})"));
  EXPECT_EQ((*own)["plain_image"]["shown"], true) << own->dump();

  // Pages of other origins read nothing: a plain image shows, as on the web, but cannot be read.
  const auto unread = nlohmann::json::parse(R"({"fetch":{"error":"TypeError"},
      "xhr":{"error":"network"}, "cors_image":{"error":"load"},
      "plain_image":{"shown":true,"read":"SecurityError"}})");
  auto expect_unread = [&](const std::optional<nlohmann::json>& page, const std::string& who) {
    ASSERT_TRUE(page) << "no report of " << who;
    for (const char* what : {"fetch", "xhr", "cors_image", "plain_image"})
      EXPECT_EQ((*page)[what], unread[what]) << page->dump();
  };
  expect_unread(report_of("other-port-frame"), "other-port-frame");
  expect_unread(report_of("other-host-frame"), "other-host-frame");
  EXPECT_EQ((*after_frames)["sandboxed"], nlohmann::json::parse(R"(["TypeError"])"));
  // No provider document was loaded, as a frame or as the page; the page went on to the foreign
  // page.
  EXPECT_EQ((*after_frames)["provider_frame"], "about:blank");
  expect_unread(report_of("foreign-top"), "foreign-top");
  for (const auto& r : site().reports())
    EXPECT_FALSE(r.value("who", "").starts_with("provider-")) << r.dump();

  // The provider saw the site's requests and the plain images, nothing else.
  std::vector<std::string> reached;
  for (const auto& r : site().requests()) {
    if (r.origin == fixtures::Origin::other && r.path.starts_with("/provider/"))
      reached.push_back(r.target);
  }
  for (const std::string& target : reached) {
    const bool plain_image = target.starts_with("/provider/logo.gif?plain");
    EXPECT_TRUE(target.ends_with("from=site") || plain_image) << target;
  }
}

TEST_F(ProviderTest, AForeignFramesScriptAndStyleThroughTheGatewayDoNothing) {
  // A script that defines what its page could read, and a style that paints the page.
  site().on_get("/provider/probe.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("window.probeRan = true;", "text/javascript");
  });
  site().on_get("/provider/probe.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("body { background-color: rgb(1, 2, 3); }", "text/css");
  });
  const std::string script = site().other_url("/provider/probe.js");
  const std::string style = site().other_url("/provider/probe.css");
  const std::string helpers = R"(<script src="/report.js"></script><script>
const provider = (target, image) =>
    "provider://localhost/?u=" + encodeURIComponent(target) + (image ? "&k=img" : "");
</script>)";
  // The foreign frame's script and style; whether they ran and applied.
  site().add_page("/foreign.php", helpers + R"(<script>
document.write('<link rel="stylesheet" href="' + provider()" +
                                      nlohmann::json(style).dump() + R"() + '">');
document.write('<script src="' + provider()" +
                                      nlohmann::json(script).dump() +
                                      R"() + '"><' + '/script>');
</script><script>
window.addEventListener("load", () => report({who: "foreign", ran: window.probeRan === true,
    background: getComputedStyle(document.body).backgroundColor}));
</script>)");
  // The site's page: its own fetch and plain image, beside the frame.
  site().add_page("/open.php",
                  helpers + R"(<iframe src=")" + site().other_url("/foreign.php") +
                      R"("></iframe><script>
(async () => {
  const list = await fetch(provider()" +
                      nlohmann::json(site().other_url("/provider/channels.json")).dump() +
                      R"()).then((r) => r.json(), (e) => ({error: String(e)}));
  const image = await new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({width: img.naturalWidth});
    img.onerror = () => resolve({error: true});
    img.src = provider()" +
                      nlohmann::json(site().other_url("/provider/logo.gif")).dump() +
                      R"(, true);
  });
  await report({who: "site", list: list.channels ? list.channels[0].name : list, image});
})();
</script>)");
  auto run = launch_signed_in();
  ASSERT_TRUE(run) << run.error();
  const auto own = report_of("site");
  const auto foreign = report_of("foreign");
  ASSERT_TRUE(own && foreign) << nlohmann::json(site().reports()).dump() << "\n"
                              << run->stderr_text();
  EXPECT_EQ((*own)["list"], "Chaîne Une");
  EXPECT_EQ((*own)["image"], (nlohmann::json{{"width", 1}}));
  EXPECT_EQ((*foreign)["ran"], false);
  EXPECT_EQ((*foreign)["background"], "rgba(0, 0, 0, 0)");
}

}  // namespace
}  // namespace tivenza::e2e
