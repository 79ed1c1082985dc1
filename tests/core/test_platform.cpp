// The platform layer: counter, sleep and priority.

#include <gtest/gtest.h>

#include "core/platform/clock.h"
#include "core/platform/priority.h"

#ifndef _WIN32
#include <sched.h>
#include <sys/resource.h>
#endif

namespace vexlo {
namespace {

TEST(Platform, CounterIsMonotonicWithAtLeastMicrosecondResolution) {
  EXPECT_GE(platform::CounterFrequency(), 1'000'000);
  std::int64_t last = platform::CounterNow();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = platform::CounterNow();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(Platform, SleepLastsAtLeastTheRequestedMilliseconds) {
  const std::int64_t start = platform::CounterNow();
  platform::SleepMs(2);
  EXPECT_GE(platform::CounterNow() - start, 2 * platform::CounterFrequency() / 1000);
}

#ifndef _WIN32
TEST(Platform, RaisingPriorityNeverLowersItAndStaysOutOfRealTime) {
  const int before = getpriority(PRIO_PROCESS, 0);
  const int after = platform::RaiseProcessPriority();
  EXPECT_LE(after, before);
  EXPECT_EQ(after, getpriority(PRIO_PROCESS, 0));
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
  setpriority(PRIO_PROCESS, 0, before);  // leave the test process as it was (allowed when root)
}
#endif

}  // namespace
}  // namespace vexlo
