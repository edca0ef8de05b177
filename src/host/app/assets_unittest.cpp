/*
 * Tests EmbeddedAssets, asset_key and find_local_asset against a table of strings compressed at
 * test time. Two of the streams are broken: one cut in half and one with a changed byte. Fixture
 * members are built in declaration order. The buffers therefore exist before entries_ points at
 * them, and entries_ exists before assets_ wraps it in a table.
 */
#include "host/app/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

std::vector<uint8_t> compress(std::string_view text) {
  // The buffer holds the largest possible compressed size plus some slack.
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  // size goes in as the buffer's capacity and comes back as the number of bytes written. The
  // encoder runs at quality 5 in text mode.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  // The buffer is shrunk to the bytes actually written.
  out.resize(size);
  return out;
}

std::string text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class AssetsTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> index_ = compress("<!doctype html>start");
  std::vector<uint8_t> docs_ = compress("docs index");
  std::vector<uint8_t> about_ = compress("about page");
  // Half of a compressed 5004-byte text, so decoding cannot finish.
  std::vector<uint8_t> truncated_ = [this] {
    std::vector<uint8_t> v = compress(std::string(5000, 'x') + "tail");
    v.resize(v.size() / 2);
    return v;
  }();
  // One middle byte is changed by XOR and a zero byte is appended, so the stream no longer
  // decodes.
  std::vector<uint8_t> corrupt_ = [] {
    std::vector<uint8_t> v = compress("some page text that is long enough");
    v[v.size() / 2] ^= 0x5a;
    v.push_back(0x00);
    return v;
  }();
  // Each AssetEntry span points into a fixture vector, so the fixture must outlive assets_.
  std::vector<AssetEntry> entries_ = {{"/index.html", index_},
                                      {"/docs/index.html", docs_},
                                      {"/about.html", about_},
                                      {"/truncated.html", truncated_},
                                      {"/corrupt.html", corrupt_}};
  EmbeddedAssets assets_{AssetTable{entries_, {}, {}}};
};

TEST_F(AssetsTest, GetMatchesKeysExactlyAndDecodesEachTime) {
  auto a = assets_.get("/index.html");
  auto b = assets_.get("/index.html");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(text(*a), "<!doctype html>start");
  EXPECT_EQ(*a, *b);
  // Equal contents in different buffers show that each call decodes anew.
  EXPECT_NE(a->data(), b->data());
  // Keys are compared exactly. There is no normalisation, no case folding, and no match for the
  // empty key.
  for (const char* key : {"index.html", "/index.html/", "/Index.html", "/INDEX.HTML", ""})
    EXPECT_FALSE(assets_.get(key)) << key;
}

TEST_F(AssetsTest, BrokenStreamsGiveNothing) {
  EXPECT_FALSE(assets_.get("/truncated.html"));
  EXPECT_FALSE(assets_.get("/corrupt.html"));
}

TEST_F(AssetsTest, EntriesAreStoredBytesInTableOrder) {
  auto entries = assets_.entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].key, "/index.html");
  // Same address as index_: entries() hands out the stored compressed bytes, not decoded ones.
  EXPECT_EQ(entries[0].data.data(), index_.data());
  EXPECT_EQ(entries[1].key, "/docs/index.html");
}

TEST(AssetsCsp, GlobalHashesComeFirst) {
  const std::string_view global[] = {"'sha256-g'"};
  const std::string_view page[] = {"'sha256-p1'", "'sha256-p2'"};
  const PageCspHashes pages[] = {{"/index.html", page}};
  EmbeddedAssets assets(AssetTable{{}, global, pages});
  EXPECT_EQ(assets.page_csp_hashes("/index.html"),
            (std::vector<std::string_view>{"'sha256-g'", "'sha256-p1'", "'sha256-p2'"}));
  EXPECT_EQ(assets.page_csp_hashes("/other.html"), (std::vector<std::string_view>{"'sha256-g'"}));
  // A default table has empty spans, so there are no hashes at all.
  EXPECT_TRUE(EmbeddedAssets(AssetTable{}).page_csp_hashes("/index.html").empty());
}

TEST(AssetKey, MakesAbsoluteKeys) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/index.html?r=logout", "/index.html"},
      {"/index.html#top", "/index.html"},
      {"/%69ndex.html", "/index.html"},
      {"/a%20b", "/a b"},
      {"/%zz", "/%zz"},
      {"/docs/", "/docs"},
  };
  // "/%zz" is not a valid escape and is expected to stay as written. "/docs/" loses its slash but
  // gains no index.html.
  for (const Case& c : cases)
    EXPECT_EQ(asset_key(c.path), c.key) << c.path;
}

TEST_F(AssetsTest, LocalPathsFallBackToTheStartPage) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"/index.html?r=session", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/nowhere/at/all.js", "/index.html"},
      {"/truncated.html", "/index.html"},
      {"/Index.html", "/index.html"},
  };
  // "/truncated.html" exists but does not decode, so it falls back to the start page.
  // "/Index.html" differs only in case and also falls back.
  for (const Case& c : cases) {
    auto found = find_local_asset(assets_, c.path);
    ASSERT_TRUE(found) << c.path;
    EXPECT_EQ(found->key, c.key) << c.path;
  }
  // The bytes come back decoded.
  EXPECT_EQ(text(find_local_asset(assets_, "/about")->bytes), "about page");
}

TEST(LocalAsset, NotFoundWithoutAStartPage) {
  std::vector<uint8_t> other = compress("x");
  const AssetEntry entries[] = {{"/other.html", other}};
  EmbeddedAssets assets(AssetTable{entries, {}, {}});
  // Without "/index.html", a path that matches nothing finds nothing. "/other" is still found
  // through "/other.html".
  EXPECT_FALSE(find_local_asset(assets, "/missing"));
  EXPECT_TRUE(find_local_asset(assets, "/other"));
}

}  // namespace
}  // namespace host
