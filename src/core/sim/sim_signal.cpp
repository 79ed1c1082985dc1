#include "core/sim/sim_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vexlo::sim {

namespace {

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 96000;
constexpr std::uint32_t kMaxVolume = 15;

// One sine period in a table, read with linear interpolation: within 3e-7
// of the sine, far below half a step of a 16-bit sample, for a fraction of
// the cost of computing the sine of every sample.
constexpr int kSineBits = 12;
constexpr std::size_t kSineSize = std::size_t{1} << kSineBits;

const std::array<double, kSineSize + 1>& SineTable() {
  static const auto table = [] {
    std::array<double, kSineSize + 1> t{};
    for (std::size_t i = 0; i <= kSineSize; ++i) {
      t[i] = std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(kSineSize));
    }
    return t;
  }();
  return table;
}

// The phase is a fraction of a cycle in 64-bit fixed point: the phase of frame
// n is n * step, wrapping by itself, so stepping from frame to frame gives
// exactly the value computed from n alone and a packet comes out the same
// however the stream is cut.
std::uint64_t PhaseStep(double frequency, std::uint32_t rate) {
  const double cycles = frequency / static_cast<double>(rate);
  const double fraction = cycles - std::floor(cycles);
  return static_cast<std::uint64_t>(std::ldexp(fraction, 64));
}

class Signal {
 public:
  Signal(const SignalSettings& settings, std::uint32_t rate, std::uint64_t frame)
      : m_kind(settings.kind), m_frame(frame), m_step(PhaseStep(settings.frequency, rate)), m_phase(frame * m_step) {}

  // The signal at the current frame, from -1 to 1; then on to the next frame.
  double Next() {
    double v = 0.0;
    switch (m_kind) {
      case SignalKind::Sine: {
        const auto& table = SineTable();
        const std::size_t i = m_phase >> (64 - kSineBits);
        const double within = static_cast<double>((m_phase << kSineBits) >> 11) * 0x1.0p-53;
        v = table[i] + (table[i + 1] - table[i]) * within;
        break;
      }
      case SignalKind::Square:
        v = m_phase < (std::uint64_t{1} << 63) ? 1.0 : -1.0;
        break;
      case SignalKind::Noise:
        v = static_cast<double>(SplitMix(m_frame) >> 11) * 0x1.0p-52 - 1.0;
        break;
      case SignalKind::Silence:
        break;
    }
    ++m_frame;
    m_phase += m_step;
    return v;
  }

 private:
  SignalKind m_kind;
  std::uint64_t m_frame;
  std::uint64_t m_step;
  std::uint64_t m_phase;
};

}  // namespace

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

bool GetAudioParam(const AudioParams& params, std::uint32_t id, std::uint32_t& value) {
  switch (id) {
    case sdk::kAudioSampleRate: value = params.sampleRate; return true;
    case sdk::kAudioBitsPerSample: value = params.bits; return true;
    case sdk::kAudioMono: value = params.mono; return true;
    case sdk::kAudioVolume: value = params.volume; return true;
    case sdk::kAudioPacketLength: value = params.packetLength; return true;
    default: return false;
  }
}

bool SetAudioParam(AudioParams& params, std::uint32_t id, std::uint32_t value) {
  switch (id) {
    case sdk::kAudioSampleRate:
      if (value < kMinRate || value > kMaxRate) return false;
      params.sampleRate = value;
      return true;
    case sdk::kAudioBitsPerSample:
      if (value != 8 && value != 16) return false;
      params.bits = value;
      return true;
    case sdk::kAudioMono:
      if (value > 1) return false;
      params.mono = value;
      return true;
    case sdk::kAudioVolume:
      if (value > kMaxVolume) return false;
      params.volume = value;
      return true;
    case sdk::kAudioPacketLength:
      if (value == 0 || value > sdk::kMaxPacketBytes) return false;
      params.packetLength = value;
      return true;
    default:
      return false;
  }
}

void GeneratePacket(const ChannelSettings& channel, const AudioParams& params,
                    std::uint64_t packetIndex, std::span<std::uint8_t> out) {
  const std::uint32_t sampleBytes = params.bits / 8;
  const std::uint32_t frameBytes = params.FrameBytes();
  const double full = params.bits == 8 ? 127.0 : 32767.0;
  const double amplitude =
      full * std::pow(10.0, channel.signal.level / 20.0) * static_cast<double>(params.volume) / 8.0;
  const std::uint64_t first = packetIndex * params.packetLength;
  const std::uint64_t end = first + out.size();
  std::uint64_t pos = first / frameBytes * frameBytes;  // the packet may start inside a frame
  Signal signal(channel.signal, params.sampleRate, first / frameBytes);
  for (; pos < end; pos += frameBytes) {
    const double x = std::clamp(amplitude * signal.Next(), -full, full);
    // Rounds half away from zero, as lround does, without its call.
    const auto value = static_cast<std::int32_t>(x < 0 ? x - 0.5 : x + 0.5);
    std::uint8_t frame[4];
    if (sampleBytes == 1) {
      frame[0] = frame[1] = static_cast<std::uint8_t>(128 + value);
    } else {
      const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
      frame[0] = frame[2] = static_cast<std::uint8_t>(word & 0xFF);
      frame[1] = frame[3] = static_cast<std::uint8_t>(word >> 8);
    }
    if (pos >= first && pos + frameBytes <= end) {
      std::memcpy(&out[pos - first], frame, frameBytes);
    } else {  // the packet's first or last frame, cut by its edge
      for (std::uint32_t b = 0; b < frameBytes; ++b) {
        if (pos + b >= first && pos + b < end) out[pos + b - first] = frame[b];
      }
    }
  }
}

PacketShape ShapePacket(const StreamSettings& stream, std::uint32_t packetLength,
                        std::uint64_t packetIndex) {
  const std::uint64_t number = packetIndex + 1;
  const auto hits = [number](std::uint32_t every) { return every != 0 && number % every == 0; };
  if (hits(stream.dropEvery)) return {false, 0};
  if (hits(stream.emptyEvery)) return {true, 0};
  if (hits(stream.oversizeEvery)) return {true, kOversizeBytes};
  if (hits(stream.shortEvery)) {
    return {true, packetLength > stream.shortBytes ? packetLength - stream.shortBytes : 0};
  }
  return {true, packetLength};
}

std::int64_t BytesToTicks(const StreamSettings& stream, std::uint64_t bytes, std::uint64_t byteRate,
                          std::int64_t frequency) {
  if (byteRate == 0 || frequency <= 0) return 0;
  const auto f = static_cast<std::uint64_t>(frequency);
  // Whole seconds apart from the rest keeps the product inside 64 bits.
  const auto ticks = static_cast<std::int64_t>((bytes / byteRate) * f + (bytes % byteRate) * f / byteRate);
  return ticks + std::llround(static_cast<double>(ticks) * stream.clockDriftPpm * 1e-6);
}

std::int64_t PacketEndTicks(const StreamSettings& stream, const AudioParams& params,
                            std::uint64_t packetIndex, std::int64_t frequency) {
  return BytesToTicks(stream, (packetIndex + 1) * params.packetLength, params.ByteRate(), frequency);
}

}  // namespace vexlo::sim
