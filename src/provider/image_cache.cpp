#include "provider/image_cache.h"

namespace tivenza::provider {

void ImageCache::cache_image(std::string_view url,
                             std::string_view content_type,
                             std::span<const uint8_t> body) {
  if (body.size() > kMaxImageBytes)
    return;
  std::lock_guard lock(mutex_);
  if (entries_.find(url) != entries_.end())
    return;
  // A failed copy leaves the cache as it was.
  auto entry = entries_.emplace(std::string(url),
                                CachedImage{std::string(content_type), {body.begin(), body.end()}});
  try {
    order_.emplace_back(url);
  } catch (...) {
    entries_.erase(entry.first);
    throw;
  }
  total_bytes_ += body.size();
  // The entry just stored is never the one evicted: it is at most a tenth of the limit.
  while (total_bytes_ > kMaxCacheBytes && !order_.empty()) {
    auto oldest = entries_.find(order_.front());
    total_bytes_ -= oldest->second.body.size();
    entries_.erase(oldest);
    order_.pop_front();
  }
}

std::optional<CachedImage> ImageCache::find_cached_image(std::string_view url) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(url);
  if (it == entries_.end())
    return std::nullopt;
  return it->second;
}

size_t ImageCache::total_bytes() const {
  std::lock_guard lock(mutex_);
  return total_bytes_;
}

std::vector<std::string> ImageCache::urls() const {
  std::lock_guard lock(mutex_);
  return {order_.begin(), order_.end()};
}

}  // namespace tivenza::provider
