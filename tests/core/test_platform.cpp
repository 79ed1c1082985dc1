// The platform layer: counter, sleep and priority.

#include <gtest/gtest.h>

#include "core/platform/clock.h"
#include "core/platform/priority.h"

#ifdef _WIN32
#include "core/platform/windows_api.h"

#include <thread>
#else
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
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

#ifdef _WIN32
TEST(Platform, RaisingPriorityAsksForTheRealTimeClass) {
  const HANDLE self = GetCurrentProcess();
  const DWORD before = GetPriorityClass(self);
  const auto after = static_cast<DWORD>(platform::RaiseProcessPriority());
  EXPECT_EQ(after, GetPriorityClass(self));
  // Without the privilege for the real-time class Windows gives the high one.
  EXPECT_TRUE(after == REALTIME_PRIORITY_CLASS || after == HIGH_PRIORITY_CLASS) << after;
  SetPriorityClass(self, before);
}

// On a thread of its own, so the test's thread keeps its priority: the
// change is made once, and asking again changes nothing.
TEST(Platform, ThreadPriorityChangesOnceOnAThreadOfItsOwn) {
  const struct {
    const char* name;
    bool (*change)();
    int priority;
  } cases[] = {
      {"time-critical", platform::RaiseCurrentThreadPriority, THREAD_PRIORITY_TIME_CRITICAL},
      {"below normal", platform::LowerCurrentThreadPriority, THREAD_PRIORITY_BELOW_NORMAL},
  };
  for (const auto& c : cases) {
    bool changed = false;
    bool changedAgain = true;
    int priority = 0;
    std::thread([&] {
      changed = c.change();
      priority = GetThreadPriority(GetCurrentThread());
      changedAgain = c.change();
    }).join();
    EXPECT_TRUE(changed) << c.name;
    EXPECT_EQ(priority, c.priority) << c.name;
    EXPECT_FALSE(changedAgain) << c.name << ": already so, nothing changed";
  }
}
#else
TEST(Platform, RaisingPriorityNeverLowersItAndStaysOutOfRealTime) {
  const int before = getpriority(PRIO_PROCESS, 0);
  const int after = platform::RaiseProcessPriority();
  EXPECT_LE(after, before);
  EXPECT_EQ(after, getpriority(PRIO_PROCESS, 0));
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
  setpriority(PRIO_PROCESS, 0, before);  // leave the test process as it was (allowed when root)
}

#ifdef __linux__
// On a thread of its own, which alone gets the higher nice value.
TEST(Platform, BackgroundThreadRunsSomeNiceStepsLower) {
  const auto niceOfThisThread = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); };
  const int mine = niceOfThisThread();
  int before = 0;
  int after = 0;
  bool lowered = false;
  std::thread([&] {
    before = niceOfThisThread();
    lowered = platform::LowerCurrentThreadPriority();
    after = niceOfThisThread();
  }).join();
  EXPECT_EQ(lowered, before < 19);
  EXPECT_EQ(after, std::min(before + platform::kBackgroundNiceSteps, 19));
  EXPECT_EQ(niceOfThisThread(), mine);
}
#endif
#endif

}  // namespace
}  // namespace vexlo
