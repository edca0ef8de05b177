/*
 * Checks the growth rule next_body_capacity against a table of cases, then how BodyBuffer charges
 * a MemoryBudget. A buffer is charged for its whole capacity, not for the bytes it holds. Growing
 * gives the old block back. The charge is returned when the buffer is destroyed, or when its share
 * is taken and dropped. A piece past the buffer's limit, or past what the budget can spare, throws
 * std::length_error.
 */
#include "provider/body_buffer.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace tivenza::provider {
namespace {

constexpr std::size_t KiB = 1 << 10;
constexpr std::size_t MiB = 1 << 20;

// Worked cases: 64 KiB doubles to 128 KiB for a need of 64 KiB + 1. A large or out-of-range
// announced length caps the first block at 4 MiB. An announced 10 below a need of 16 KiB gives the
// need. Once capacity is non-zero the announcement is ignored and doubling resumes.
TEST(BodyBufferTest, GrowsWithWhatArrivesAndTakesTheAnnouncedLengthForOneBlockAtMost) {
  const std::size_t limit = 384 * MiB;
  struct Case {
    const char* why;
    std::size_t capacity, needed;
    std::optional<uint64_t> announced;
    std::size_t want;
  } cases[] = {
      {"first block", 0, 10, std::nullopt, 64 * KiB},
      {"first block for a large first piece", 0, 100 * KiB, std::nullopt, 100 * KiB},
      {"doubles", 64 * KiB, 64 * KiB + 1, std::nullopt, 128 * KiB},
      {"a piece larger than the double", 64 * KiB, 1 * MiB, std::nullopt, 1 * MiB},
      {"a small announced length", 0, 35, 35, 35},
      {"an announced length of a few MiB", 0, 16 * KiB, 3 * MiB, 3 * MiB},
      {"a large announced length", 0, 10, 384 * MiB, 4 * MiB},
      {"an announced length past the limit", 0, 10, uint64_t{1} << 40, 4 * MiB},
      {"an announced length that is too short", 0, 16 * KiB, 10, 16 * KiB},
      {"an announced length guides the first block only", 4 * MiB, 4 * MiB + 1, 384 * MiB, 8 * MiB},
      {"never past the limit", 256 * MiB, 300 * MiB, std::nullopt, limit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_body_capacity(c.capacity, c.needed, c.announced, limit), c.want) << c.why;
  }
}

TEST(BodyBufferTest, TakesItsBufferFromTheBudgetAndGivesTheOldOneBack) {
  MemoryBudget budget(8 * MiB);
  {
    BodyBuffer body(8 * MiB, budget);
    // A large announcement takes one guided block for the first 10 bytes.
    body.append(384 * MiB, std::string(10, '#'));
    EXPECT_EQ(budget.in_use(), kGuidedBlockBytes);
  }
  EXPECT_EQ(budget.in_use(), 0u);

  BodyBuffer body(8 * MiB, budget);
  const std::string piece(16 * KiB, '#');
  for (int i = 0; i < 40; ++i)  // 640 KiB: blocks of 64, 128, 256, 512 and 1024 KiB
    body.append(std::nullopt, piece);
  EXPECT_EQ(body.bytes().size(), 640 * KiB);
  EXPECT_EQ(budget.in_use(), 1 * MiB);
  BudgetShare share = body.take_share();
  EXPECT_EQ(share.bytes(), 1 * MiB);
  share = BudgetShare();
  EXPECT_EQ(budget.in_use(), 0u);

  // Past the limit, or past what the budget can spare, a piece is refused.
  BodyBuffer over(32, budget);
  EXPECT_THROW(over.append(std::nullopt, std::string(33, '#')), std::length_error);
  BodyBuffer first(8 * MiB, budget), second(8 * MiB, budget);
  first.append(std::nullopt, std::string(5 * MiB, '#'));
  // 5 MiB are already charged to `first`, so another 4 MiB would make 9 MiB of an 8 MiB budget.
  EXPECT_THROW(second.append(std::nullopt, std::string(4 * MiB, '#')), std::length_error);
}

}  // namespace
}  // namespace tivenza::provider
