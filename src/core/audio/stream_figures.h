#pragma once
// The figures of a stream, counted from the time stamp of its first packet,
// as the audio window and the all-channel test both show them: how far the
// stream lags (positive) or leads (negative) the byte count its stamps call
// for, how much audio has come, and at what rate.

#include <cmath>
#include <cstdint>
#include <limits>

namespace vexlo::audio {

// A double to a signed 32-bit integer, truncated toward zero; values beyond
// the range stick to its ends and NaN gives 0.
inline std::int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// Counter ticks one byte of audio takes; 0 without a byte rate to measure
// against (no rate, no width).
inline double TicksPerByte(std::int64_t counterFrequency, std::int32_t bits, std::int32_t sampleRate) {
  const double bytesPerSecond = bits * 0.125 * sampleRate;
  return bytesPerSecond > 0 ? static_cast<double>(counterFrequency) / bytesPerSecond : 0.0;
}

// Ticks from the first stamp to `stamp`; the difference wraps as the counter does.
inline double ElapsedTicks(std::uint64_t firstStamp, std::uint64_t stamp) {
  return static_cast<double>(static_cast<std::int64_t>(stamp - firstStamp));
}

// Seconds of `ticks` of a counter; 0 without a counter.
inline double TicksToSeconds(double ticks, std::int64_t counterFrequency) {
  return counterFrequency > 0 ? ticks / static_cast<double>(counterFrequency) : 0.0;
}

// The bytes that `driftTicks` (elapsed ticks less those the byte total calls
// for) stand for; 0 without a byte rate.
inline std::int32_t ByteJitter(double driftTicks, double ticksPerByte) {
  if (!(ticksPerByte > 0) || !std::isfinite(ticksPerByte)) return 0;
  return TruncateToInt32(driftTicks / ticksPerByte);
}

// Whole seconds of audio in `byteTotal` bytes; 0 without a byte rate.
inline std::uint32_t WholeSeconds(std::uint64_t byteTotal, std::int32_t bits, std::int32_t sampleRate) {
  const auto bytesPerSecond = static_cast<std::uint64_t>(bits / 8) * static_cast<std::uint64_t>(sampleRate);
  return sampleRate > 0 && bytesPerSecond > 0 ? static_cast<std::uint32_t>(byteTotal / bytesPerSecond) : 0;
}

// Samples a second over `seconds`; 0 when nothing was measured, never inf or nan.
inline double SampleRate(std::uint64_t byteTotal, std::int32_t bits, double seconds) {
  const double bytesPerSample = bits * 0.125;
  return seconds > 0 && bytesPerSample > 0 ? static_cast<double>(byteTotal) / bytesPerSample / seconds : 0.0;
}

}  // namespace vexlo::audio
