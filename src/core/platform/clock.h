#pragma once
// Monotonic high-resolution counter and millisecond sleep.

#include <cstdint>

namespace vexlo::platform {

// Ticks per second of CounterNow(); constant for the life of the process.
// 0 when the system cannot tell (every user treats 0 as "no counter").
std::int64_t CounterFrequency();

// Current count of the monotonic counter.
std::int64_t CounterNow();

// Blocks the calling thread for at least ms milliseconds.
void SleepMs(std::uint32_t ms);

}  // namespace vexlo::platform
