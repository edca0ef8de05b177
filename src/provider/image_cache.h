// The gateway's memory of the images it fetched: bounded by size alone, the oldest stored image
// evicted first. A hit changes nothing, so eviction is first in, first out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tivenza::provider {

// A longer body is relayed but not stored; one of exactly this length is stored.
inline constexpr size_t kMaxImageBytes = 15'728'640;  // 15 MiB
// After each insertion the oldest entries go while the stored bodies sum to more than this.
inline constexpr size_t kMaxCacheBytes = 157'286'400;  // 150 MiB

struct CachedImage {
  std::string content_type;  // as it was relayed to the page
  std::vector<uint8_t> body;
};

class ImageCache {
 public:
  // Stores copies unless the body is over the per-image limit or `url` is already stored (the
  // first copy stays, in its place).
  void cache_image(std::string_view url,
                   std::string_view content_type,
                   std::span<const uint8_t> body);
  // Copies of the stored image, or nothing.
  std::optional<CachedImage> find_cached_image(std::string_view url) const;

  size_t total_bytes() const;
  // The stored URLs, oldest first.
  std::vector<std::string> urls() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  mutable std::mutex mutex_;
  // Each key of entries_ stands once in order_ and each text of order_ is a key of entries_;
  // total_bytes_ is the sum of the bodies' lengths and at most kMaxCacheBytes.
  std::deque<std::string> order_;  // oldest first
  std::unordered_map<std::string, CachedImage, Hash, std::equal_to<>> entries_;
  size_t total_bytes_ = 0;
};

}  // namespace tivenza::provider
