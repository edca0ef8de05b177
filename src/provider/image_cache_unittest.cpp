/*
 * Checks that ImageCache stores bodies up to the per-image limit and nothing longer, keeps the
 * first copy stored for a repeated URL, and evicts oldest-first once the stored total passes the
 * cache limit. Lookups do not change which entry goes first. Every case reads back through urls(),
 * total_bytes() and find_cached_image().
 */
#include "provider/image_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tivenza::provider {
namespace {

using ::testing::ElementsAre;

// The fill byte lets a test tell two stored copies apart by their contents.
std::vector<uint8_t> body_of(size_t size, uint8_t fill = 0x5A) {
  return std::vector<uint8_t>(size, fill);
}

std::string url(int i) {
  return "http://provider.example/logo/" + std::to_string(i) + ".png";
}

TEST(ImageCacheTest, StoresBodiesUpToFifteenMebibytes) {
  ImageCache cache;
  cache.cache_image(url(1), "image/png", body_of(15'728'640));
  cache.cache_image(url(2), "image/png", body_of(15'728'641));
  // An empty body is stored as an entry and adds zero to the total.
  cache.cache_image(url(3), "image/gif", {});
  EXPECT_THAT(cache.urls(), ElementsAre(url(1), url(3)));
  EXPECT_EQ(cache.total_bytes(), 15'728'640u);

  auto empty = cache.find_cached_image(url(3));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->content_type, "image/gif");
  EXPECT_TRUE(empty->body.empty());
  EXPECT_FALSE(cache.find_cached_image(url(2)));
}

TEST(ImageCacheTest, KeepsTheFirstCopyOfAnAddress) {
  ImageCache cache;
  cache.cache_image(url(1), "image/png", body_of(3, 1));
  cache.cache_image(url(2), "image/png", body_of(3, 2));
  // Ignored even though the type and length differ, so the total stays 3 + 3 = 6.
  cache.cache_image(url(1), "image/jpeg", body_of(5, 9));
  auto hit = cache.find_cached_image(url(1));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->content_type, "image/png");
  EXPECT_EQ(hit->body, body_of(3, 1));
  EXPECT_THAT(cache.urls(), ElementsAre(url(1), url(2)));
  EXPECT_EQ(cache.total_bytes(), 6u);
}

TEST(ImageCacheTest, EvictsTheOldestWhenOverOneHundredFiftyMebibytes) {
  ImageCache cache;
  const std::vector<uint8_t> image = body_of(kMaxImageBytes);
  for (int i = 1; i <= 10; ++i)
    cache.cache_image(url(i), "image/png", image);
  EXPECT_EQ(cache.total_bytes(), 157'286'400u);  // exactly the limit: nothing goes
  EXPECT_EQ(cache.urls().size(), 10u);

  // Looked up constantly, the oldest still goes first.
  ASSERT_TRUE(cache.find_cached_image(url(1)));
  // Eleven full images would come to 165 MiB, so exactly one entry, url(1), goes to bring the
  // total back to 150 MiB.
  cache.cache_image(url(11), "image/png", image);
  EXPECT_EQ(cache.total_bytes(), 157'286'400u);
  std::vector<std::string> left = cache.urls();
  ASSERT_EQ(left.size(), 10u);
  EXPECT_EQ(left.front(), url(2));
  EXPECT_EQ(left.back(), url(11));
  EXPECT_FALSE(cache.find_cached_image(url(1)));

  // Stored again, it goes to the back; a small image makes room by evicting whole entries.
  cache.cache_image(url(1), "image/png", body_of(1));
  left = cache.urls();
  EXPECT_EQ(left.front(), url(3));
  EXPECT_EQ(left.back(), url(1));
  // 150 MiB + 1 is over the limit, so url(2) goes whole: 9 × 15 MiB + 1.
  EXPECT_EQ(cache.total_bytes(), 9 * kMaxImageBytes + 1);
}

}  // namespace
}  // namespace tivenza::provider
