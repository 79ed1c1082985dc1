#include "core/platform/clock.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <time.h>
#include <cerrno>
#endif

namespace vexlo::platform {

#ifdef _WIN32

std::int64_t CounterFrequency() {
  LARGE_INTEGER f;
  // A failed query leaves f unset: say there is no counter.
  if (!QueryPerformanceFrequency(&f)) return 0;
  return f.QuadPart;
}

std::int64_t CounterNow() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

void SleepMs(std::uint32_t ms) { Sleep(ms); }

#else

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t CounterFrequency() { return 1'000'000'000; }

std::int64_t CounterNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepMs(std::uint32_t ms) {
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

#endif

}  // namespace vexlo::platform
