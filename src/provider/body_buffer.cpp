/*
 * Accumulates one provider reply body in a byte vector within a per-body limit, while also drawing
 * on a memory budget shared across the gateway. When a chunk does not fit the current capacity,
 * next_body_capacity chooses the new size. That amount is taken from the budget before reserve,
 * and the old capacity is given back only after the bytes have moved.
 */
#include "provider/body_buffer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tivenza::provider {

// Example: capacity 0 with a 1 MiB announced length gives 1 MiB; capacity 64 KiB gives 128 KiB,
// capped by limit and never below needed.
std::size_t next_body_capacity(std::size_t capacity,
                               std::size_t needed,
                               std::optional<uint64_t> announced,
                               std::size_t limit) {
  std::size_t want = std::max(capacity * 2, kFirstBlockBytes);
  if (capacity == 0 && announced)
    want = static_cast<std::size_t>(std::min<uint64_t>(*announced, kGuidedBlockBytes));
  return std::max(std::min(want, limit), needed);
}

void BodyBuffer::append(std::optional<uint64_t> announced, std::string_view chunk) {
  // Written as a subtraction so that size plus chunk cannot overflow; limit_ - size never
  // underflows, since the size never exceeds limit_.
  if (chunk.size() > limit_ - bytes_.size())
    throw std::length_error("the body is longer than " + std::to_string(limit_) + " bytes");
  const std::size_t needed = bytes_.size() + chunk.size();
  if (needed > bytes_.capacity()) {
    const std::size_t old = bytes_.capacity();
    const std::size_t want = next_body_capacity(old, needed, announced, limit_);
    // The old and the new buffer live together while the bytes move.
    if (!share_.take(want))
      throw std::length_error("the gateway's memory for bodies is spent");
    bytes_.reserve(want);
    // Returned only after reserve has moved the bytes into the new block.
    share_.give_back(old);
  }
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
}

}  // namespace tivenza::provider
