/*
 * Cuts a block into half-overlapping windowed segments, sums their FFT powers bin by bin and turns
 * the mean into dBFS. The working buffers live in the analyzer and are overwritten by each
 * Compute, so one instance serves one call at a time. SpectrumDbfs builds a fresh analyzer for a
 * single spectrum.
 */
#include "core/analysis/bin_levels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/analysis/real_fft.h"
#include "core/analysis/tone_analysis.h"
#include "core/analysis/window.h"

namespace vexlo::analysis {

struct SpectrumAnalyzer::Impl {
  // The power buffer has room for the Nyquist bin, the sum does not: that bin is computed and then
  // dropped.
  explicit Impl(std::size_t size)
      : size(size), fft(size), window(size), frame(size), power(size / 2 + 1), sum(size / 2) {
    detail::FillCosineSumWindow(window, detail::kBlackmanHarris7, 0, size);
  }

  std::size_t size;
  detail::RealFft fft;
  std::vector<double> window;
  std::vector<double> frame;
  std::vector<double> power;
  std::vector<double> sum;          // of the segments' powers
  std::vector<double> shortWindow;  // for a block shorter than `size`

  // Adds the windowed power of `samples` (size long, or shorter and then
  // padded) to `sum`.
  void AddSegment(std::span<const double> samples, const std::vector<double>& w) {
    std::size_t k = 0;
    for (; k < samples.size(); ++k) frame[k] = samples[k] * w[k];
    // The frame still holds the previous segment, so whatever lies past a short block must be
    // zeroed before the transform.
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(k), frame.end(), 0.0);
    fft.Power(frame, power);
    for (std::size_t b = 0; b < sum.size(); ++b) sum[b] += power[b];
  }
};

SpectrumAnalyzer::SpectrumAnalyzer(std::size_t fftSize) {
  // A power of two has a single bit set: 16 & 15 is 0, but 24 & 23 is 16.
  if (fftSize < 16 || (fftSize & (fftSize - 1)) != 0)
    throw std::invalid_argument("FFT size must be a power of two from 16 up");
  m_impl = std::make_unique<Impl>(fftSize);
}
SpectrumAnalyzer::~SpectrumAnalyzer() = default;
SpectrumAnalyzer::SpectrumAnalyzer(SpectrumAnalyzer&&) noexcept = default;
SpectrumAnalyzer& SpectrumAnalyzer::operator=(SpectrumAnalyzer&&) noexcept = default;

std::size_t SpectrumAnalyzer::FftSize() const { return m_impl->size; }
std::size_t SpectrumAnalyzer::BinCount() const { return m_impl->size / 2; }

void SpectrumAnalyzer::Compute(std::span<const double> samples, std::vector<double>& dbfs) {
  Impl& im = *m_impl;
  const std::size_t size = im.size;
  std::fill(im.sum.begin(), im.sum.end(), 0.0);
  std::size_t segments = 0;
  double windowSum = detail::kBlackmanHarris7[0] * static_cast<double>(size);
  if (samples.size() >= size) {
    const std::size_t hop = size / 2;
    // With a size of 16, 40 samples give four segments, starting at 0, 8, 16 and 24.
    for (std::size_t start = 0; start + size <= samples.size(); start += hop, ++segments) {
      im.AddSegment(samples.subspan(start, size), im.window);
    }
  } else if (!samples.empty()) {
    im.shortWindow.resize(samples.size());
    detail::FillCosineSumWindow(im.shortWindow, detail::kBlackmanHarris7, 0, samples.size());
    // The scale follows the block's length, not the FFT size: the padding adds nothing to the
    // window's sum, and the larger divisor would make a short block read low.
    windowSum = detail::kBlackmanHarris7[0] * static_cast<double>(samples.size());
    im.AddSegment(samples, im.shortWindow);
    segments = 1;
  }

  dbfs.resize(size / 2);
  // A sine of amplitude A centred on bin k gives |X_k| = A / 2 * sum(w);
  // DC d gives |X_0| = d * sum(w).
  for (std::size_t b = 0; b < dbfs.size(); ++b) {
    const double scale = (b == 0 ? 1.0 : 2.0) / windowSum;
    const double meanPower = segments > 0 ? im.sum[b] / static_cast<double>(segments) : 0.0;
    const double amplitude = std::sqrt(meanPower) * scale;
    // Zero is tested first because its logarithm is minus infinity; a NaN fails the same test and
    // reads kFloorDb too.
    dbfs[b] = amplitude > 0.0 ? std::max(kFloorDb, 20.0 * std::log10(amplitude)) : kFloorDb;
  }
}

std::vector<double> SpectrumDbfs(std::span<const double> samples, std::size_t fftSize) {
  SpectrumAnalyzer analyzer(fftSize);
  std::vector<double> out;
  analyzer.Compute(samples, out);
  return out;
}

}  // namespace vexlo::analysis
