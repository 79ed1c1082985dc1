#include "core/platform/clock.h"

#ifdef _WIN32
#include "core/platform/windows_api.h"
#else
#include <time.h>
#include <cerrno>
#endif

namespace vexlo::platform {

#ifdef _WIN32

namespace {

// The performance counter's frequency is fixed at boot. A failed query, or a
// frequency of 0, says there is no counter.
std::int64_t QueryFrequency() {
  LARGE_INTEGER f;
  return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 0;
}

}  // namespace

std::int64_t CounterFrequency() {
  static const std::int64_t frequency = QueryFrequency();
  return frequency;
}

std::int64_t CounterNow() {
  LARGE_INTEGER c;
  // The query cannot fail where the frequency query succeeded; without a
  // counter the count stays 0.
  return QueryPerformanceCounter(&c) ? c.QuadPart : 0;
}

void SleepMs(std::uint32_t ms) {
  // Sleep() counts in ticks of the system timer and may wake up to a tick
  // early, so the counter decides when the time has passed.
  const std::int64_t frequency = CounterFrequency();
  if (frequency == 0) {
    Sleep(ms);
    return;
  }
  const std::int64_t end = CounterNow() + (static_cast<std::int64_t>(ms) * frequency + 999) / 1000;
  Sleep(ms);
  for (std::int64_t now = CounterNow(); now < end; now = CounterNow()) {
    Sleep(static_cast<DWORD>(((end - now) * 1000 + frequency - 1) / frequency));
  }
}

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
