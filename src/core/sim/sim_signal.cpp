#include "core/sim/sim_signal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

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

// The sine of a phase (a fraction of a cycle in 64-bit fixed point).
double SineAt(std::uint64_t phase) {
  const auto& table = SineTable();
  const std::size_t i = phase >> (64 - kSineBits);
  const double within = static_cast<double>((phase << kSineBits) >> 11) * 0x1.0p-53;
  return table[i] + (table[i + 1] - table[i]) * within;
}

// A fraction of a cycle, 0 to 1, in 64-bit fixed point (1 wraps to 0).
std::uint64_t ToFixed(double fraction) {
  return fraction >= 1.0 ? 0 : static_cast<std::uint64_t>(std::ldexp(fraction, 64));
}

// The phase a tone goes through in `samples` sample periods (any sign), as
// a fraction of a cycle; a delay takes it off every frame's phase.
std::uint64_t PhaseOver(double frequency, std::uint32_t rate, double samples) {
  const double cycles = frequency / static_cast<double>(rate) * samples;
  return ToFixed(cycles - std::floor(cycles));
}

// The phase is a fraction of a cycle in 64-bit fixed point: the phase of frame
// n is n * step, wrapping by itself, so stepping from frame to frame gives
// exactly the value computed from n alone and a packet comes out the same
// however the stream is cut.
std::uint64_t PhaseStep(double frequency, std::uint32_t rate) { return PhaseOver(frequency, rate, 1.0); }

class Signal {
 public:
  Signal(const SignalSettings& settings, std::uint32_t rate, std::uint64_t frame, double delaySamples)
      : m_kind(settings.kind),
        m_frame(frame),
        m_step(PhaseStep(settings.frequency, rate)),
        m_phase(frame * m_step - PhaseOver(settings.frequency, rate, delaySamples)) {}

  // The tone's phase at the current frame.
  std::uint64_t Phase() const { return m_phase; }

  // The signal at the current frame, from -1 to 1; then on to the next frame.
  double Next() {
    double v = 0.0;
    switch (m_kind) {
      case SignalKind::Sine:
        v = SineAt(m_phase);
        break;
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

// A standard normal value for one frame, by the Box-Muller transform of the
// two halves of one SplitMix draw: at most 6.8 from 0, as the smallest first
// half allows.
double Gaussian(std::uint64_t key, std::uint64_t frame) {
  const std::uint64_t r = SplitMix(key + frame);
  const double u = (static_cast<double>(r >> 32) + 0.5) * 0x1.0p-32;  // in (0, 1)
  return std::sqrt(-2.0 * std::log(u)) * SineAt(r << 32);
}

// What the fault settings add to a channel's signal, frame by frame, in
// sample steps: harmonics of its sine, the tones it picks up, noise and dc.
class Additions {
 public:
  // gain: sample steps of a full-scale input (full scale times volume / 8).
  Additions(const ChannelSignal& channel, std::uint32_t rate, std::uint64_t frame, double gain,
            double amplitude)
      : m_frame(frame) {
    const ChannelSettings& s = channel.settings;
    if (s.signal.kind == SignalKind::Sine) {
      for (const Harmonic& h : s.harmonics) {
        if (static_cast<double>(h.order) * s.signal.frequency >= static_cast<double>(rate) / 2) continue;
        m_harmonics.push_back({h.order, amplitude * std::pow(10.0, h.dbc / 20.0)});
      }
    }
    for (const Tone& t : channel.crosstalk) {
      const std::uint64_t step = PhaseStep(t.frequency, rate);
      m_tones.push_back({frame * step - PhaseOver(t.frequency, rate, t.delaySamples), step,
                         gain * std::pow(10.0, t.level / 20.0)});
    }
    if (s.noiseDbfs) {
      m_noise = gain * std::pow(10.0, *s.noiseDbfs / 20.0) / std::numbers::sqrt2;
      m_noiseKey = SplitMix(channel.channel);
    }
    m_dc = gain * s.dc;
  }

  // What is added at the current frame, the tone's phase being `phase`; then
  // on to the next frame.
  double Next(std::uint64_t phase) {
    double v = m_dc;
    for (const Partial& h : m_harmonics) v += h.amplitude * SineAt(h.order * phase);
    for (Oscillator& t : m_tones) {
      v += t.amplitude * SineAt(t.phase);
      t.phase += t.step;
    }
    if (m_noise != 0.0) v += m_noise * Gaussian(m_noiseKey, m_frame);
    ++m_frame;
    return v;
  }

 private:
  struct Partial {
    std::uint64_t order;
    double amplitude;
  };
  struct Oscillator {
    std::uint64_t phase;
    std::uint64_t step;
    double amplitude;
  };
  std::vector<Partial> m_harmonics;
  std::vector<Oscillator> m_tones;
  double m_noise = 0.0;  // standard deviation
  std::uint64_t m_noiseKey = 0;
  double m_dc = 0.0;
  std::uint64_t m_frame;
};

bool HasAdditions(const ChannelSignal& channel) {
  const ChannelSettings& s = channel.settings;
  return (s.signal.kind == SignalKind::Sine && !s.harmonics.empty()) || !channel.crosstalk.empty() ||
         s.noiseDbfs.has_value() || s.dc != 0.0;
}

// Writes the frames that out's bytes cover, from stream byte `first` on, each
// from next(): the frame's value in sample steps, clipped to full scale.
template <class Next>
void Fill(std::span<std::uint8_t> out, std::uint64_t first, const AudioParams& params, double full, Next next) {
  const std::uint32_t sampleBytes = params.bits / 8;
  const std::uint32_t frameBytes = params.FrameBytes();
  const std::uint64_t end = first + out.size();
  for (std::uint64_t pos = first / frameBytes * frameBytes; pos < end; pos += frameBytes) {
    const double x = std::clamp(next(), -full, full);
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

}  // namespace

std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::int64_t StampJitterTicks(const StreamSettings& stream, std::int64_t frequency, std::uint64_t& random) {
  if (stream.stampJitterUs == 0) return 0;
  const auto jitter = static_cast<std::int64_t>(stream.stampJitterUs) * frequency / 1'000'000;
  random = SplitMix(random);
  if (stream.stampJitterShape == JitterShape::kSymmetric) {
    return static_cast<std::int64_t>(random % static_cast<std::uint64_t>(2 * jitter + 1)) - jitter;
  }
  // Exponential of mean `jitter`: -ln(1 - u) for u uniform in [0, 1), cut off at 10.
  constexpr double kMaxMeans = 10.0;
  const double u = static_cast<double>(random >> 11) * 0x1.0p-53;
  const double means = std::min(-std::log1p(-u), kMaxMeans);
  return std::llround(means * static_cast<double>(jitter));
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

ChannelSignal ResolveChannel(const DeviceSettings& device, std::uint32_t channel) {
  const auto settingsOf = [&device](std::uint32_t c) {
    return c < device.channels.size() ? device.channels[c] : DefaultChannelSettings(c);
  };
  ChannelSignal signal;
  signal.settings = settingsOf(channel);
  signal.channel = channel;
  for (const Crosstalk& x : signal.settings.crosstalk) {
    if (x.source == channel || x.source >= static_cast<std::uint32_t>(std::max(device.audioChannels, 0))) continue;
    const ChannelSettings source = settingsOf(x.source);
    if (source.signal.kind != SignalKind::Sine && source.signal.kind != SignalKind::Square) continue;
    signal.crosstalk.push_back({source.signal.frequency, source.signal.level + x.db, source.delaySamples});
  }
  return signal;
}

void GeneratePacket(const ChannelSignal& channel, const AudioParams& params, std::uint64_t firstFrame,
                    std::uint64_t packetIndex, std::span<std::uint8_t> out) {
  const ChannelSettings& settings = channel.settings;
  const double full = params.bits == 8 ? 127.0 : 32767.0;
  const double gain = full * static_cast<double>(params.volume) / 8.0;
  const double amplitude =
      full * std::pow(10.0, settings.signal.level / 20.0) * static_cast<double>(params.volume) / 8.0;
  const std::uint64_t first = packetIndex * params.packetLength;
  const std::uint64_t frame = firstFrame + first / params.FrameBytes();  // the packet may start inside a frame
  Signal signal(settings.signal, params.sampleRate, frame, settings.delaySamples);
  if (!HasAdditions(channel)) {
    Fill(out, first, params, full, [&] { return amplitude * signal.Next(); });
    return;
  }
  Additions additions(channel, params.sampleRate, frame, gain, amplitude);
  Fill(out, first, params, full, [&] {
    const double added = additions.Next(signal.Phase());
    return amplitude * signal.Next() + added;
  });
}

void GeneratePacket(const ChannelSettings& channel, const AudioParams& params, std::uint64_t packetIndex,
                    std::span<std::uint8_t> out) {
  ChannelSignal signal;
  signal.settings = channel;
  GeneratePacket(signal, params, 0, packetIndex, out);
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
