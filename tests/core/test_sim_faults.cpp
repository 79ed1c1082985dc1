// The simulated board's known answers: what each fault setting of a channel
// (harmonics, noise, dc, delay, crosstalk) puts into its samples, checked
// against the formulas computed here, and every channel's samples following
// the device's frame wherever its capture began.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "core/sim/sim_settings.h"
#include "core/sim/sim_signal.h"

namespace vexlo {
namespace {

using sim::AudioParams;
using sim::ChannelSettings;
using sim::ChannelSignal;
using sim::SignalKind;

constexpr double kTwoPi = 2 * std::numbers::pi;

AudioParams Format(std::uint32_t rate, std::uint32_t bits = 16, std::uint32_t volume = 8) {
  AudioParams p;
  p.sampleRate = rate;
  p.bits = bits;
  p.volume = volume;
  return p;
}

ChannelSettings Sine(double frequency, double level) {
  ChannelSettings c;
  c.signal = {SignalKind::Sine, frequency, level};
  return c;
}

ChannelSettings Kind(SignalKind kind, double frequency = 1000, double level = -6) {
  ChannelSettings c;
  c.signal = {kind, frequency, level};
  return c;
}

// Channel `channel` with these settings, picking up no other channel.
ChannelSignal Alone(const ChannelSettings& settings, std::uint32_t channel = 0) {
  ChannelSignal s;
  s.settings = settings;
  s.channel = channel;
  return s;
}

// `frames` mono samples from device frame `firstFrame` on, in sample steps
// (8-bit ones centred on 0).
std::vector<double> Samples(const ChannelSignal& channel, const AudioParams& params, std::uint64_t firstFrame,
                            std::size_t frames) {
  std::vector<std::uint8_t> bytes(frames * params.FrameBytes());
  sim::GeneratePacket(channel, params, firstFrame, 0, bytes);
  std::vector<double> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = params.bits == 8 ? bytes[i] - 128.0
                              : static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}

// Sample steps of a full-scale input at these parameters (volume / 8 is the gain).
double Gain(const AudioParams& p) { return (p.bits == 8 ? 127.0 : 32767.0) * p.volume / 8.0; }

// sin(2 pi * cycles), reduced first so that large frame numbers keep their precision.
double SinCycles(double cycles) { return std::sin(kTwoPi * (cycles - std::floor(cycles))); }

// The channel's input at device frame n, in sample steps, as the settings
// define it, before rounding.
double Formula(const ChannelSignal& channel, const AudioParams& p, std::uint64_t n) {
  const ChannelSettings& s = channel.settings;
  const double gain = Gain(p);
  const double rate = p.sampleRate;
  const double cycles = s.signal.frequency * (static_cast<double>(n) - s.delaySamples) / rate;
  const double amplitude = gain * std::pow(10.0, s.signal.level / 20);
  double v = gain * s.dc;
  if (s.signal.kind == SignalKind::Sine) {
    v += amplitude * SinCycles(cycles);
    for (const sim::Harmonic& h : s.harmonics) {
      if (h.order * s.signal.frequency >= rate / 2) continue;
      v += amplitude * std::pow(10.0, h.dbc / 20) * SinCycles(h.order * cycles);
    }
  } else if (s.signal.kind == SignalKind::Square) {
    v += cycles - std::floor(cycles) < 0.5 ? amplitude : -amplitude;
  }
  for (const sim::Tone& t : channel.crosstalk) {
    const double toneCycles = t.frequency * (static_cast<double>(n) - t.delaySamples) / rate;
    v += gain * std::pow(10.0, t.level / 20) * SinCycles(toneCycles);
  }
  const double full = p.bits == 8 ? 127.0 : 32767.0;
  return std::clamp(v, -full, full);
}

// Amplitude and phase (of a sine starting at the block's first frame) of the
// component at `frequency`, by correlation with its sine and cosine over a
// block of whole cycles.
struct Component {
  double amplitude;
  double phase;
};
Component Measure(const std::vector<double>& x, double frequency, double rate) {
  double s = 0;
  double c = 0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double cycles = frequency * static_cast<double>(n) / rate;
    s += x[n] * SinCycles(cycles);
    c += x[n] * SinCycles(cycles + 0.25);
  }
  const double scale = 2.0 / static_cast<double>(x.size());
  return {std::hypot(s, c) * scale, std::atan2(c, s)};
}

double Db(double ratio) { return 20 * std::log10(ratio); }

// The phase difference a - b, folded into (-pi, pi].
double PhaseDiff(double a, double b) { return std::remainder(a - b, kTwoPi); }

// --- Every setting against its formula --------------------------------------

TEST(SimFaults, SamplesFollowTheFormulaOfEachSetting) {
  const auto with = [](ChannelSettings c, auto change) {
    change(c);
    return c;
  };
  const struct {
    const char* name;
    ChannelSettings settings;
    AudioParams params;
    std::uint64_t firstFrame;
  } cases[] = {
      {"harmonics", with(Sine(1000, -6), [](auto& c) { c.harmonics = {{2, -30}, {3, -40}, {50, -20}}; }),
       Format(48000), 0},
      {"harmonics at half the rate and above are left out",
       with(Sine(3000, -6), [](auto& c) { c.harmonics = {{2, -20}, {3, -20}, {4, -20}}; }), Format(16000), 777},
      {"a quarter-sample delay", with(Sine(1000, -6), [](auto& c) { c.delaySamples = 0.25; }), Format(48000), 12345},
      {"a negative delay, 44.1 kHz at half volume", with(Sine(441, -1), [](auto& c) { c.delaySamples = -1.5; }),
       Format(44100, 16, 4), 3},
      {"the longest delay", with(Sine(997, -3), [](auto& c) { c.delaySamples = 1000; }), Format(48000), 0},
      {"a delayed square", with(Kind(SignalKind::Square, 750, -3), [](auto& c) { c.delaySamples = 2.5; }),
       Format(48000), 100},
      {"harmonics delay with their tone",
       with(Sine(1000, -6), [](auto& c) {
         c.harmonics = {{3, -20}};
         c.delaySamples = 0.75;
       }),
       Format(48000), 5'000'000'000},
      {"dc on a sine", with(Sine(1000, -6), [](auto& c) { c.dc = 0.25; }), Format(48000), 0},
      {"negative dc, 8 bits", with(Kind(SignalKind::Silence), [](auto& c) { c.dc = -0.5; }), Format(8000, 8), 0},
      {"dc clipped at full scale", with(Sine(1000, 0), [](auto& c) { c.dc = 0.5; }), Format(48000), 0},
      {"dc at twice the gain", with(Sine(500, -6), [](auto& c) { c.dc = -0.1; }), Format(48000, 16, 15), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChannelSignal channel = Alone(c.settings);
    const auto samples = Samples(channel, c.params, c.firstFrame, 4800);
    int off = 0;
    for (std::size_t i = 0; i < samples.size() && off < 5; ++i) {
      const double want = Formula(channel, c.params, c.firstFrame + i);
      if (std::abs(samples[i] - want) > 0.52) {
        ADD_FAILURE() << "device frame " << c.firstFrame + i << ": " << samples[i] << " instead of " << want;
        ++off;
      }
    }
  }
}

// --- Harmonics ----------------------------------------------------------------

TEST(SimFaults, HarmonicsShowAtTheirOrderAndLevelInPhaseWithTheirTone) {
  const struct {
    double frequency, level;
    std::vector<sim::Harmonic> harmonics;
    AudioParams params;
    std::vector<double> absent;  // frequencies where nothing may show
  } cases[] = {
      // Tones that take the whole second to repeat on the sample grid: the
      // rounding's error then spreads as noise instead of piling up at the
      // harmonics, as it does for a tone of a few samples' period.
      {997, -6, {{2, -40}, {3, -60}, {5, -80}}, Format(48000), {997 * 4, 997 * 6}},
      {443, -1, {{7, -50}, {49, -70}}, Format(44100, 16, 4), {443 * 2}},
      // 8997 Hz lies above half of 16 kHz: it is left out, not folded to 7003 Hz.
      {2999, -6, {{2, -40}, {3, -40}}, Format(16000), {7003}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.params.sampleRate << " Hz");
    ChannelSettings settings = Sine(c.frequency, c.level);
    settings.harmonics = c.harmonics;
    settings.delaySamples = 0.4;  // moves the harmonics with the tone
    const auto x = Samples(Alone(settings), c.params, 0, c.params.sampleRate);  // one second: whole cycles
    const Component fundamental = Measure(x, c.frequency, c.params.sampleRate);
    EXPECT_NEAR(Db(fundamental.amplitude / Gain(c.params)), c.level, 0.01);
    for (const sim::Harmonic& h : c.harmonics) {
      const double f = h.order * c.frequency;
      const Component k = Measure(x, f, c.params.sampleRate);
      if (f >= c.params.sampleRate / 2.0) {
        EXPECT_LT(k.amplitude, 0.05) << "order " << h.order;
        continue;
      }
      EXPECT_NEAR(Db(k.amplitude / fundamental.amplitude), h.dbc, 0.1) << "order " << h.order;
      // Phase-locked: sin(k * theta), so its phase is k times the tone's.
      EXPECT_NEAR(PhaseDiff(k.phase, h.order * fundamental.phase), 0, 0.01) << "order " << h.order;
    }
    for (double f : c.absent) EXPECT_LT(Measure(x, f, c.params.sampleRate).amplitude, 0.05) << f << " Hz";
  }
}

TEST(SimFaults, OnlyASineTakesHarmonics) {
  for (SignalKind kind : {SignalKind::Square, SignalKind::Noise, SignalKind::Silence}) {
    ChannelSettings with = Kind(kind);
    with.harmonics = {{3, -10}};
    EXPECT_EQ(Samples(Alone(with), Format(48000), 0, 4800), Samples(Alone(Kind(kind)), Format(48000), 0, 4800))
        << static_cast<int>(kind);
  }
}

// --- Noise ----------------------------------------------------------------------

TEST(SimFaults, NoiseHasItsRmsAndIsWhiteGaussianAndOwnToEachChannel) {
  constexpr std::size_t kFrames = 1 << 17;
  const struct {
    double dbfs;
    AudioParams params;
  } cases[] = {{-90, Format(48000)}, {-60, Format(48000)}, {-20, Format(44100, 16, 4)}, {-30, Format(8000, 8)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dbfs << " dBFS, " << c.params.bits << " bits, volume " << c.params.volume);
    ChannelSettings settings = Kind(SignalKind::Silence);
    settings.noiseDbfs = c.dbfs;
    const auto x = Samples(Alone(settings, 3), c.params, 1000, kFrames);
    const double sigma = Gain(c.params) * std::pow(10.0, c.dbfs / 20) / std::numbers::sqrt2;
    double sum = 0;
    double squares = 0;
    for (double v : x) {
      sum += v;
      squares += v * v;
    }
    const double n = static_cast<double>(kFrames);
    EXPECT_NEAR(sum / n, 0, 4 * (sigma + 0.3) / std::sqrt(n)) << "no dc";
    // Rounding adds its own 1/12 of a step squared.
    EXPECT_NEAR(std::sqrt(squares / n), std::sqrt(sigma * sigma + 1.0 / 12), 0.01 * sigma) << "RMS";
  }

  // The shape, far above a step: Gaussian (kurtosis 3; uniform noise has 1.8),
  // 68.3 % within one standard deviation, and white (neighbours uncorrelated).
  ChannelSettings loud = Kind(SignalKind::Silence);
  loud.noiseDbfs = -10;
  const auto a = Samples(Alone(loud, 0), Format(48000), 0, kFrames);
  double m2 = 0;
  double m4 = 0;
  double lag = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    m2 += a[i] * a[i];
    m4 += a[i] * a[i] * a[i] * a[i];
    if (i > 0) lag += a[i] * a[i - 1];
  }
  m2 /= kFrames;
  m4 /= kFrames;
  EXPECT_NEAR(m4 / (m2 * m2), 3.0, 0.1);
  const double within = static_cast<double>(std::count_if(a.begin(), a.end(), [&](double v) {
                          return std::abs(v) <= std::sqrt(m2);
                        })) / kFrames;
  EXPECT_NEAR(within, 0.683, 0.01);
  EXPECT_NEAR(lag / kFrames / m2, 0, 0.02) << "white";

  // Each channel draws its own noise, the same at each call.
  const auto b = Samples(Alone(loud, 1), Format(48000), 0, kFrames);
  double ab = 0;
  for (std::size_t i = 0; i < a.size(); ++i) ab += a[i] * b[i];
  EXPECT_NEAR(ab / kFrames / m2, 0, 0.02) << "channels 0 and 1 are independent";
  EXPECT_EQ(a, Samples(Alone(loud, 0), Format(48000), 0, kFrames));
}

TEST(SimFaults, NoiseAndDcAddToTheToneAndDcSetsTheMean) {
  const struct {
    double dc;
    AudioParams params;
  } cases[] = {{0.01, Format(48000)}, {-0.3, Format(48000, 16, 4)}, {0.2, Format(16000, 8)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "dc " << c.dc << ", " << c.params.bits << " bits");
    ChannelSettings settings = Sine(1000, -6);
    settings.noiseDbfs = -60;
    settings.dc = c.dc;
    const auto x = Samples(Alone(settings), c.params, 0, c.params.sampleRate);  // whole cycles of the tone
    double mean = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    EXPECT_NEAR(mean, c.dc * Gain(c.params), 0.5);
    EXPECT_NEAR(Db(Measure(x, 1000, c.params.sampleRate).amplitude / Gain(c.params)), -6, 0.05) << "the tone stays";
  }
}

// --- Crosstalk ------------------------------------------------------------------

TEST(SimFaults, CrosstalkCarriesItsSourcesToneAtItsLevelIntoItsTargetAlone) {
  sim::DeviceSettings device;
  device.audioChannels = 4;
  device.channels = {Sine(1000, -6), Sine(500, -6), Sine(1250, -3), Kind(SignalKind::Square, 1600, -12)};
  device.channels[0].delaySamples = 0.3;
  device.channels[0].harmonics = {{2, -20}};  // a source leaks its tone alone
  device.channels[1].crosstalk = {{0, -40}, {3, -50}};
  const AudioParams p = Format(48000, 16, 4);  // the target's gain applies to what it picks up
  std::vector<std::vector<double>> x;
  // One second from device frame 48000, where every channel is one device second in.
  for (std::uint32_t c = 0; c < 4; ++c) x.push_back(Samples(sim::ResolveChannel(device, c), p, 48000, 48000));

  const Component source = Measure(x[0], 1000, 48000);
  const Component leak = Measure(x[1], 1000, 48000);
  EXPECT_NEAR(Db(leak.amplitude / Gain(p)), -46, 0.05);
  EXPECT_NEAR(PhaseDiff(leak.phase, source.phase), 0, 0.01) << "with the source's delay";
  EXPECT_NEAR(Db(Measure(x[1], 1600, 48000).amplitude / Gain(p)), -62, 0.05) << "a square leaks its fundamental";
  EXPECT_LT(Measure(x[1], 2000, 48000).amplitude, 0.05) << "not the source's harmonics";
  EXPECT_NEAR(Db(Measure(x[1], 500, 48000).amplitude / Gain(p)), -6, 0.01) << "the target's own tone stays";
  for (std::uint32_t c : {0u, 2u, 3u}) {
    for (double f : {500.0, 1000.0, 1250.0}) {
      if (f == device.channels[c].signal.frequency) continue;
      EXPECT_LT(Measure(x[c], f, 48000).amplitude, 0.05) << "channel " << c << " picks up nothing at " << f << " Hz";
    }
  }
}

TEST(SimFaults, CrosstalkResolvesToTheSourcesToneOrToNothing) {
  sim::DeviceSettings device;
  device.audioChannels = 6;
  device.channels = {Sine(1000, -6), Kind(SignalKind::Noise), Kind(SignalKind::Silence), Sine(440, -3)};
  device.channels[3].delaySamples = -2;
  const struct {
    const char* name;
    sim::Crosstalk crosstalk;
    std::vector<sim::Tone> tones;
  } cases[] = {
      {"a sine", {3, -70}, {{440, -73, -2}}},
      {"a channel left at its default", {5, -20}, {{1500, -26, 0}}},
      {"noise has no tone", {1, -70}, {}},
      {"silence has no tone", {2, -70}, {}},
      {"itself", {0, -70}, {}},
      {"no channel of the device", {6, -70}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.channels[0].crosstalk = {c.crosstalk};
    const ChannelSignal signal = sim::ResolveChannel(device, 0);
    EXPECT_EQ(signal.channel, 0u);
    ASSERT_EQ(signal.crosstalk.size(), c.tones.size());
    for (std::size_t i = 0; i < c.tones.size(); ++i) {
      EXPECT_EQ(signal.crosstalk[i].frequency, c.tones[i].frequency);
      EXPECT_EQ(signal.crosstalk[i].level, c.tones[i].level);
      EXPECT_EQ(signal.crosstalk[i].delaySamples, c.tones[i].delaySamples);
    }
  }
}

// --- One device clock -------------------------------------------------------------

// A capture that began at device frame F carries, in its packet k, the very
// bytes of a capture from frame 0 at the same device frames, whatever the
// settings and the packet length.
TEST(SimFaults, PacketsFollowTheDeviceFrameWhereverTheirCaptureBegan) {
  sim::DeviceSettings device;
  device.channels = {Sine(997, -6), Sine(1000, -3)};
  device.channels[1].harmonics = {{3, -60}};
  device.channels[1].noiseDbfs = -70;
  device.channels[1].dc = 0.01;
  device.channels[1].delaySamples = 0.25;
  device.channels[1].crosstalk = {{0, -50}};
  const struct {
    std::uint32_t rate, bits, mono, packetLength;
    std::uint64_t firstFrame;
  } cases[] = {{48000, 16, 1, 4096, 6144}, {44100, 16, 0, 1000, 12345}, {8000, 8, 1, 333, 1}, {96000, 8, 0, 4096, 999}};
  for (std::uint32_t channel : {0u, 1u}) {
    const ChannelSignal signal = sim::ResolveChannel(device, channel);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "channel " << channel << ", " << c.rate << " Hz, " << c.bits << " bits, mono "
                                      << c.mono << ", from frame " << c.firstFrame);
      AudioParams p = Format(c.rate, c.bits);
      p.mono = c.mono;
      p.packetLength = c.packetLength;
      const std::size_t skip = c.firstFrame * p.FrameBytes();
      std::vector<std::uint8_t> fromZero(skip + 4 * c.packetLength);
      sim::GeneratePacket(signal, p, 0, 0, fromZero);
      for (std::uint64_t k = 0; k < 4; ++k) {
        std::vector<std::uint8_t> packet(c.packetLength);
        sim::GeneratePacket(signal, p, c.firstFrame, k, packet);
        const auto at = fromZero.begin() + static_cast<std::ptrdiff_t>(skip + k * c.packetLength);
        EXPECT_TRUE(std::equal(packet.begin(), packet.end(), at)) << "packet " << k;
      }
    }
  }
}

// Channels whose settings add nothing make the bytes they always made: the
// digests of packets 5 to 8 of channels 0 to 5 at their default tones, 6 a
// square and 7 the noise kind, for four formats.
TEST(SimFaults, DefaultSettingsKeepTheirBytes) {
  const auto fnv = [](const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    return h;
  };
  const struct {
    std::uint32_t rate, bits, mono, volume, length;
    std::uint64_t digests[8];
  } cases[] = {
      {48000, 16, 1, 8, 4096,
       {0xb10d953d960b4f0dULL, 0x488c1d9e248925b4ULL, 0xc17eabf8bd25bd25ULL, 0x6ea8250dabfc828dULL,
        0xab8f7001144a4c94ULL, 0x430aaf43826cbb25ULL, 0xfb86cbf0df0a52b6ULL, 0xd131d779dd50ca95ULL}},
      {44100, 16, 0, 8, 1001,
       {0x4c250b7a966b462bULL, 0x2883fc523ecd406fULL, 0xff71ec7527bedc29ULL, 0x58f46396e112386cULL,
        0x12ac571835ebaa0fULL, 0x077e50356725ceb1ULL, 0x2e1d45ff33a9f0c9ULL, 0x400d88ff6cbcbadbULL}},
      {8000, 8, 1, 15, 333,
       {0xa06c08c1556e2057ULL, 0x86a1c7d08ff4a8beULL, 0x960be50babcc411bULL, 0x738f21b375b407d8ULL,
        0x27d5a848021d3f10ULL, 0xa1d772340a8858b0ULL, 0xf983672f4296bef7ULL, 0xdd9842d19d2fb044ULL}},
      {96000, 8, 0, 3, 4096,
       {0xd13f2456378404bbULL, 0x79783a6f20f0aecfULL, 0x94390610dd160725ULL, 0xfba68fc754462819ULL,
        0x4a852ff201b86057ULL, 0xcdc009928cb9db25ULL, 0xaa31f08c1419c3c5ULL, 0x52e8c5192e979013ULL}},
  };
  sim::DeviceSettings device;
  for (std::uint32_t c = 0; c < 8; ++c) device.channels.push_back(sim::DefaultChannelSettings(c));
  device.channels[6].signal = {SignalKind::Square, 1234.5, -3};
  device.channels[7].signal = {SignalKind::Noise, 0, -10};
  for (const auto& c : cases) {
    AudioParams p = Format(c.rate, c.bits, c.volume);
    p.mono = c.mono;
    p.packetLength = c.length;
    for (std::uint32_t channel = 0; channel < 8; ++channel) {
      std::vector<std::uint8_t> bytes(4 * c.length);
      sim::GeneratePacket(sim::ResolveChannel(device, channel), p, 0, 5, bytes);
      EXPECT_EQ(fnv(bytes), c.digests[channel]) << c.rate << " Hz, " << c.bits << " bits, channel " << channel;
    }
  }
}

}  // namespace
}  // namespace vexlo
