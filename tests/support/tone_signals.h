#pragma once
// Test signals with known answers: sums of tones, deterministic noise, and
// samples rounded to the codes of 8- or 16-bit audio (fractions of full
// scale, as the analysis takes them).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexlo::testing {

// Noise from a fixed seed (xorshift64*), the same on every machine.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ULL + 1) {}

  // Uniform in [-0.5, 0.5).
  double Uniform() {
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    const std::uint64_t bits = (m_state * 0x2545F4914F6CDD1DULL) >> 11;
    return static_cast<double>(bits) / 9007199254740992.0 - 0.5;
  }

  // Standard normal (Box-Muller).
  double Gaussian() {
    const double u = Uniform() + 0.5;
    const double v = Uniform() + 0.5;
    return std::sqrt(-2.0 * std::log(1.0 - u)) * std::cos(2.0 * 3.14159265358979323846 * v);
  }

 private:
  std::uint64_t m_state;
};

struct ToneComponent {
  double hz = 0.0;
  double amplitude = 0.0;  // peak, fraction of full scale
  double phase = 0.0;      // of the cosine at the first sample, radians
  double delay = 0.0;      // samples: the tone as it is `delay` samples later
};

// The sum of `tones` plus `dc`, `n` samples at `sampleRate`. The phase is
// reduced to whole cycles in double before the cosine, so long signals keep
// their precision.
inline std::vector<double> Tones(std::size_t n, double sampleRate, const std::vector<ToneComponent>& tones,
                                 double dc = 0.0) {
  std::vector<double> x(n, dc);
  for (const ToneComponent& t : tones) {
    const double cyclesPerSample = t.hz / sampleRate;
    for (std::size_t k = 0; k < n; ++k) {
      const double cycles = std::fmod(cyclesPerSample * (static_cast<double>(k) - t.delay), 1.0);
      x[k] += t.amplitude * std::cos(2.0 * 3.14159265358979323846 * cycles + t.phase);
    }
  }
  return x;
}

// Adds white Gaussian noise of RMS `rms`.
inline void AddNoise(std::vector<double>& x, double rms, Noise& noise) {
  for (double& v : x) v += rms * noise.Gaussian();
}

// Rounds to the codes of `bits`-wide samples (8 or 16; full scale 128 or
// 32768), clipping at the extreme codes; with `dither`, triangular dither
// of one code's width either side is added first.
inline void Quantize(std::vector<double>& x, int bits, Noise* dither = nullptr) {
  const double scale = bits == 8 ? 128.0 : 32768.0;
  for (double& v : x) {
    double code = v * scale;
    if (dither != nullptr) code += dither->Uniform() + dither->Uniform();
    v = std::clamp(std::round(code), -scale, scale - 1.0) / scale;
  }
}

// The amplitude ratio of a level in dB.
inline double DbToAmplitude(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace vexlo::testing
