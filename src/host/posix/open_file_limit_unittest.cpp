/*
 * Lowers the soft limit to 32, then checks that raise_open_file_limit restores the hard limit,
 * both in its result and in getrlimit, and that a second call returns the same value.
 */
#include "host/posix/open_file_limit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace host::posix {
namespace {

TEST(OpenFileLimitTest, TheSoftLimitRisesToTheHardLimit) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // With a hard limit of at least 64, a soft limit of 32 is a real lowering that leaves the test
  // room to work.
  if (limit.rlim_max < 64)
    GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
  rlimit lowered = limit;
  lowered.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto raised = raise_open_file_limit();
  ASSERT_TRUE(raised) << raised.error();
  EXPECT_EQ(*raised, static_cast<unsigned long long>(limit.rlim_max));
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
  // Already at the hard limit: nothing to do.
  EXPECT_EQ(raise_open_file_limit().value(), static_cast<unsigned long long>(limit.rlim_max));
}

}  // namespace
}  // namespace host::posix
