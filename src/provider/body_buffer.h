// The body of one provider reply as it arrives, held whole in memory. Its memory is taken from the
// gateway's budget before it is allocated, so the budget counts what has arrived: the buffer
// doubles as bytes come, and an announced length may size only its first block, up to
// kGuidedBlockBytes, so that a provider that announces much and sends little holds little.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "provider/memory_budget.h"

namespace tivenza::provider {

inline constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;  // 64 KiB
inline constexpr std::size_t kGuidedBlockBytes = std::size_t{4} << 20;  // 4 MiB

// The capacity that a buffer of `capacity` bytes grows to when it must hold `needed` bytes
// (needed > capacity, needed <= limit): twice the old one, at least kFirstBlockBytes; the first
// block is the announced length instead, when there is one, up to kGuidedBlockBytes. Never more
// than `limit` nor less than `needed`.
std::size_t next_body_capacity(std::size_t capacity,
                               std::size_t needed,
                               std::optional<uint64_t> announced,
                               std::size_t limit);

class BodyBuffer {
 public:
  BodyBuffer(std::size_t limit, MemoryBudget& budget) : limit_(limit), share_(budget) {}

  // Adds the next piece; `announced` is the reply's Content-Length (of the coded body, when
  // coded). Throws std::length_error past the limit, or when the budget cannot spare the memory.
  void append(std::optional<uint64_t> announced, std::string_view chunk);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take() { return std::move(bytes_); }
  // What the body's memory has taken from the budget, to be given back when it is freed.
  BudgetShare take_share() { return std::move(share_); }

 private:
  const std::size_t limit_;
  BudgetShare share_;
  std::vector<uint8_t> bytes_;
};

}  // namespace tivenza::provider
