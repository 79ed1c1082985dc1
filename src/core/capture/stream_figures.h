#pragma once
// The figures of a stream, counted from the time stamp of its first packet,
// as the audio window and the all-channel test both show them: how far the
// stream lags (positive) or leads (negative) the byte count its stamps call
// for, how much audio has come, and at what rate.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/util/ieee_double.h"

namespace vexlo::capture {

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

// Bytes of audio a second, a fraction for widths that are not whole bytes.
inline double BytesPerSecond(std::int32_t bits, std::int32_t sampleRate) { return bits * 0.125 * sampleRate; }

// Counter ticks one byte of audio takes; 0 without a byte rate to measure
// against (no rate, no width).
inline double TicksPerByte(std::int64_t counterFrequency, std::int32_t bits, std::int32_t sampleRate) {
  const double bytesPerSecond = BytesPerSecond(bits, sampleRate);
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

}  // namespace vexlo::capture

namespace vexlo::capture {

// One stream's figures, counted from the stamp of its first packet: packets,
// bytes, the jitter now and its extremes, the time the stamps span and the
// level last measured. One thread writes at a time (the caller sees to it);
// any thread may read any figure at any time. Each figure stands for itself,
// so relaxed order is enough, and the real-time path pays no fence.
class StreamFigures {
 public:
  // Zero figures and no origin.
  void Restart();
  // A packet stamped `stamp`: true when it was the first, which only sets the
  // origin and counts nothing.
  bool TakeOrigin(std::uint64_t stamp);
  // A packet of `length` bytes stamped `stamp`, after the origin; its jitter
  // is measured against `ticksPerByte` (0: no byte rate, the jitter is 0).
  void Count(std::uint64_t stamp, std::uint32_t length, double ticksPerByte);
  // A packet counted whose bytes were lost.
  void CountWithoutBytes() { Store(m_packets, Load(m_packets) + 1); }
  void SetLevel(double level) { Store(m_level, level); }

  bool OriginSet() const { return Load(m_originSet); }
  std::uint64_t FirstStamp() const { return Load(m_firstStamp); }
  std::uint32_t Packets() const { return Load(m_packets); }
  std::uint64_t ByteTotal() const { return Load(m_byteTotal); }
  std::int32_t JitterCur() const { return Load(m_jitterCur); }
  std::int32_t JitterMin() const { return Load(m_jitterMin); }
  std::int32_t JitterMax() const { return Load(m_jitterMax); }
  // Ticks from the origin to the last counted packet's stamp; 0 before one.
  double Elapsed() const { return Load(m_elapsed); }
  // The level last set since the restart, in dB of full scale.
  std::optional<double> Level() const;
  // Whole seconds of audio counted.
  std::uint32_t Seconds(std::int32_t bits, std::int32_t sampleRate) const {
    return WholeSeconds(ByteTotal(), bits, sampleRate);
  }
  // Samples a second over `seconds`.
  double Rate(std::int32_t bits, double seconds) const { return SampleRate(ByteTotal(), bits, seconds); }

 private:
  friend struct StreamFiguresProbe;  // the unit tests' look inside

  template <typename T>
  static T Load(const std::atomic<T>& a) {
    return a.load(std::memory_order_relaxed);
  }
  template <typename T>
  static void Store(std::atomic<T>& a, T value) {
    a.store(value, std::memory_order_relaxed);
  }

  std::atomic<bool> m_originSet{false};
  std::atomic<std::uint64_t> m_firstStamp{0};
  std::atomic<std::uint32_t> m_packets{0};
  std::atomic<std::uint64_t> m_byteTotal{0};
  std::atomic<std::int32_t> m_jitterCur{0};
  std::atomic<std::int32_t> m_jitterMin{0};
  std::atomic<std::int32_t> m_jitterMax{0};
  std::atomic<double> m_elapsed{0.0};
  std::atomic<double> m_level{std::numeric_limits<double>::quiet_NaN()};
};

inline void StreamFigures::Restart() {
  Store(m_originSet, false);
  Store(m_firstStamp, std::uint64_t{0});
  Store(m_packets, 0u);
  Store(m_byteTotal, std::uint64_t{0});
  Store(m_jitterCur, 0);
  Store(m_jitterMin, 0);
  Store(m_jitterMax, 0);
  Store(m_elapsed, 0.0);
  Store(m_level, std::numeric_limits<double>::quiet_NaN());
}

inline bool StreamFigures::TakeOrigin(std::uint64_t stamp) {
  if (Load(m_originSet)) return false;
  Store(m_firstStamp, stamp);
  Store(m_originSet, true);
  return true;
}

// Only the writing thread changes the figures, so no read-modify-write is
// needed (each would cost a locked instruction).
inline void StreamFigures::Count(std::uint64_t stamp, std::uint32_t length, double ticksPerByte) {
  Store(m_packets, Load(m_packets) + 1);
  const std::uint64_t bytes = Load(m_byteTotal) + length;
  Store(m_byteTotal, bytes);
  const double elapsed = ElapsedTicks(Load(m_firstStamp), stamp);
  Store(m_elapsed, elapsed);
  const std::int32_t jitter = ByteJitter(elapsed - static_cast<double>(bytes) * ticksPerByte, ticksPerByte);
  Store(m_jitterCur, jitter);
  if (jitter < Load(m_jitterMin)) Store(m_jitterMin, jitter);
  if (jitter > Load(m_jitterMax)) Store(m_jitterMax, jitter);
}

inline std::optional<double> StreamFigures::Level() const {
  const double level = Load(m_level);
  if (std::isnan(level)) return std::nullopt;
  return level;
}

}  // namespace vexlo::capture
