#include "core/platform/priority.h"

#ifdef _WIN32
#include "core/platform/windows_api.h"
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace vexlo::platform {

#ifdef _WIN32

int RaiseProcessPriority() {
  const HANDLE self = GetCurrentProcess();
  // Without the privilege to raise its base priority a process is given the
  // high class in place of the real-time one; a refusal leaves the class as
  // it was. Either way the class in effect is the answer.
  SetPriorityClass(self, REALTIME_PRIORITY_CLASS);
  return static_cast<int>(GetPriorityClass(self));
}

bool RaiseCurrentThreadPriority() {
  const HANDLE self = GetCurrentThread();
  if (GetThreadPriority(self) == THREAD_PRIORITY_TIME_CRITICAL) return false;
  return SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

bool LowerCurrentThreadPriority() {
  const HANDLE self = GetCurrentThread();
  if (GetThreadPriority(self) == THREAD_PRIORITY_BELOW_NORMAL) return false;
  return SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

#else

namespace {

// Lowers the nice value of `who` step by step from the best conceivable
// value to the current one; the first value the kernel accepts is the best
// it allows us (root gets -20, others what RLIMIT_NICE grants).
int BestNice(int which, id_t who) {
  errno = 0;
  const int current = getpriority(which, who);
  if (errno != 0) return 0;
  for (int nice = -20; nice < current; ++nice) {
    if (setpriority(which, who, nice) == 0) return nice;
  }
  return current;
}

}  // namespace

int RaiseProcessPriority() { return BestNice(PRIO_PROCESS, 0); }

bool RaiseCurrentThreadPriority() {
#ifdef __linux__
  // On Linux a thread id names a single thread for setpriority.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int before = getpriority(PRIO_PROCESS, tid);
  return errno == 0 && BestNice(PRIO_PROCESS, tid) < before;
#else
  return false;
#endif
}

bool LowerCurrentThreadPriority() {
#ifdef __linux__
  // A higher nice value is always allowed.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int before = getpriority(PRIO_PROCESS, tid);
  if (errno != 0 || before >= 19) return false;
  const int lower = before + kBackgroundNiceSteps < 19 ? before + kBackgroundNiceSteps : 19;
  return setpriority(PRIO_PROCESS, tid, lower) == 0;
#else
  return false;
#endif
}

#endif

}  // namespace vexlo::platform
