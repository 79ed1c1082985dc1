#pragma once
// Level of a block of audio samples in dB relative to a full-scale sine.

#include <cstdint>

namespace vexlo::audio {

// What a block too quiet to measure, or no block at all, reads as.
inline constexpr double kLevelFloorDb = -99.0;

// 20 * log10(sqrt(2 * sum((s / fullScale)^2) / n)) over the first `n` of
// `samples`: a sine whose peaks reach `fullScale` reads 0 dB. Anything at or
// below kLevelFloorDb, silence and an empty block (n <= 0 or no samples) read
// kLevelFloorDb.
double SignalLevel(std::int32_t n, double fullScale, const std::int16_t* samples);

}  // namespace vexlo::audio
