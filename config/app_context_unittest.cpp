/*
 * Tests the built context against the compiled values: package information, the configuration
 * record, the updater settings and key, the window icon, the icon and version inputs, and the
 * embedded start page. Source files are read from the folder named by TIVENZA_SOURCE_DIR, or from
 * the working folder when it is unset.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/updater/minisign.h"

namespace tivenza::config {
namespace {

// Reads a source-tree file whole. A missing file yields an empty vector, which the tests treat as
// failure.
std::vector<uint8_t> source_file(const std::string& relative) {
  const char* root = std::getenv("TIVENZA_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(AppContext, PackageInformation) {
  auto context = generate_context(embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  const PackageInfo& p = context->package_info;
  EXPECT_EQ(p.name, "Tivenza Desktop");
  EXPECT_EQ(p.version, (host::SemVer{0, 4, 6, "", ""}));
  EXPECT_EQ(display_package_version(p), "0.4.6");
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "Tivenza Desktop shell");
  EXPECT_EQ(p.package_name, "tivenza-desktop");
}

TEST(AppContext, ConfigurationRecord) {
  auto context = generate_context(embedded_asset_table());
  ASSERT_TRUE(context);
  const AppConfig& c = context->config;
  EXPECT_EQ(c.product_name, "Tivenza Desktop");
  EXPECT_EQ(c.version, "0.4.6");
  EXPECT_EQ(c.identifier, "com.tivenza.desktop");
  EXPECT_EQ(c.frontend_dist, "../shell");
  EXPECT_FALSE(c.dev_url);
  EXPECT_EQ(c.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.png", "icons/icon.ico"}));
  EXPECT_TRUE(c.windows.empty());
  EXPECT_FALSE(c.security.csp || c.security.dev_csp || c.security.headers);
  EXPECT_TRUE(c.security.capabilities.empty());
  ASSERT_EQ(c.plugins.size(), 1u);
  EXPECT_EQ(c.plugins.at("updater"), updater_settings());
  // Each bundle icon path must name a non-empty file in the source tree.
  for (const std::string& icon : c.bundle_icons)
    EXPECT_FALSE(source_file(icon).empty()) << icon;

  EXPECT_FALSE(context->app_icon);
  EXPECT_FALSE(context->tray_icon);
  EXPECT_FALSE(context->plugin_page_scripts);
  EXPECT_TRUE(context->authority.resolved().has_app_manifest);
  EXPECT_TRUE(context->authority.resolved().allowed_commands.empty());
  EXPECT_TRUE(context->authority.resolved().denied_commands.empty());
  // Twelve manifests: the program's own beside the host's standard ones.
  EXPECT_EQ(context->authority.table().size(), 12u);
}

TEST(AppContext, UpdaterSettingsObject) {
  host::Json settings = updater_settings();
  const std::string pubkey(kUpdaterPublicKey);
  // Exact text: the four keys in sorted order, with no spaces.
  EXPECT_EQ(host::write_json(settings),
            R"({"dangerousInsecureTransportProtocol":true,"pubkey":")" + pubkey +
                R"(","requireSignedVersion":true,"windows":{"installMode":"passive"}})");
  EXPECT_TRUE(settings["dangerousInsecureTransportProtocol"].is_boolean());
  EXPECT_TRUE(settings["requireSignedVersion"].is_boolean());
  EXPECT_FALSE(settings.contains("endpoints"));

  // The key is the Base64 form of a minisign public-key file: a comment line and the key line.
  EXPECT_EQ(pubkey.size(), 152u);
  // Decoding must succeed, so the compiled key is a well-formed public key and not just the right
  // length.
  auto key = host::decode_minisign_public_key(pubkey);
  EXPECT_TRUE(key) << key.error();
}

TEST(AppContext, AnotherBuildsUpdaterKeyReplacesTheCompiledOne) {
  // Designated initializers leave the other inputs at their defaults, so only the key changes.
  auto context = generate_context(embedded_asset_table(), {.updater_pubkey = "dGVzdCBrZXk="});
  ASSERT_TRUE(context);
  EXPECT_EQ(context->config.plugins.at("updater")["pubkey"], "dGVzdCBrZXk=");
}

TEST(AppContext, UpdateAccessKeyIs24LettersAndDigits) {
  EXPECT_EQ(kUpdateAccessKey.size(), 24u);
  // The unsigned cast keeps isalnum defined for bytes above 127, and the < 128 test rules out
  // letters outside ASCII.
  for (char c : kUpdateAccessKey)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128);
}

TEST(AppContext, DefaultWindowIconIsTheProgramIconAt32Pixels) {
  auto context = generate_context(embedded_asset_table());
  ASSERT_TRUE(context);
  auto icon = default_window_icon(*context);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  // 32 x 32 pixels at 4 bytes each gives 4096 bytes. Byte 3 is the alpha of pixel (0, 0), and (16
  // * 32 + 4) * 4 + 3 = 2067 is the alpha at row 16, column 4.
  ASSERT_EQ(icon->rgba.size(), 32u * 32 * 4);
  EXPECT_EQ(icon->rgba[3], 0);                        // transparent corner
  EXPECT_EQ(icon->rgba[(16 * 32 + 4) * 4 + 3], 255);  // opaque inside the mark
}

TEST(AppContext, MissingIconStillGivesAContext) {
  // An empty group gives load_icon nothing to pick, so only the icon is missing.
  auto context = generate_context(embedded_asset_table(), {.icon_group = {}});
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->default_window_icon);
}

TEST(AppContext, VersionThatIsNotSemanticFailsTheBuild) {
  // "0.4" has no patch number, so parsing fails and the error quotes the text.
  auto context = generate_context(embedded_asset_table(), {.version_text = "0.4"});
  ASSERT_FALSE(context);
  EXPECT_NE(context.error().find("0.4"), std::string::npos);
}

TEST(EmbeddedAssetTable, ServesTheStartPage) {
  auto context = generate_context(embedded_asset_table());
  ASSERT_TRUE(context);
  const host::AssetProvider& assets = *context->assets;
  std::vector<uint8_t> page = source_file("shell/index.html");
  ASSERT_FALSE(page.empty());

  auto first = assets.get("/index.html");
  auto second = assets.get("/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, page);
  EXPECT_EQ(*second, page);
  // Different buffers: each get hands out its own copy.
  EXPECT_NE(first->data(), second->data());

  auto entries = assets.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, "/index.html");
  // The table keeps the page in a smaller stored form than the source file, while get returns the
  // full bytes.
  EXPECT_LT(entries[0].data.size(), page.size());

  for (const char* key : {"/index.html", "/other.html", ""})
    EXPECT_TRUE(assets.page_csp_hashes(key).empty()) << key;
  // A bare name, a trailing slash, the root and unknown routes all fall back to /index.html.
  for (const char* path : {"index.html", "/index.html/", "/", "/signup", "/a/b.js"}) {
    auto found = host::find_local_asset(assets, path);
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(found->key, "/index.html");
    EXPECT_EQ(found->bytes, page);
  }
}

}  // namespace
}  // namespace tivenza::config
