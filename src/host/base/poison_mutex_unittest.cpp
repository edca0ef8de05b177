/*
 * Tests the poisoning rule of PoisonMutex through its lock() guard, which tests true while the
 * mutex is usable and is dereferenced twice to reach the value. A guard destroyed by an exception
 * thrown while it was held makes every later lock() test false, but a lock taken during unwinding
 * from an earlier exception does not.
 */
#include "host/base/poison_mutex.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(PoisonMutex, AHolderLeavingByAnExceptionPoisonsForGood) {
  PoisonMutex<int> m(1);
  {
    auto guard = m.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_EQ(**m.lock(), 2);  // a normal release keeps it usable
  try {
    auto guard = m.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.lock());
  EXPECT_FALSE(m.lock());  // never cleared, and released each time (no deadlock)
}

TEST(PoisonMutex, AnExceptionAlreadyInFlightDoesNotPoison) {
  PoisonMutex<int> m(0);
  struct LocksWhileUnwinding {
    PoisonMutex<int>& m;
    // This lock is taken and released inside unwinding that had already started, so the exception
    // was not caused by its holder.
    ~LocksWhileUnwinding() { auto guard = m.lock(); }
  };
  try {
    LocksWhileUnwinding locker{m};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.lock());
}

}  // namespace
}  // namespace host
