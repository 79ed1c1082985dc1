#pragma once
// The magnitude spectrum of a block of samples (fractions of full scale) in
// dBFS per bin, for the views.
//
// Window: the 7-term Blackman-Harris (every sidelobe about 178 dB down, so a
// full-scale tone leaves 16-bit noise in sight two dozen bins from it). Its
// main lobe is 14 bins wide, its noise bandwidth 2.63 bins, and a tone
// halfway between two bins reads 0.49 dB low.
// Scale: a sine's amplitude, so a full-scale sine centred on a bin reads
// 0 dBFS there; bin 0 reads the DC offset itself (a DC of d reads
// 20 log10 |d|).
// Averaging: the power of segments that overlap by half, fftSize samples
// each, one every fftSize / 2 samples from the block's start (samples after
// the last whole segment are left out); a block shorter than fftSize is one
// segment, windowed over its own length and padded with zeros.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace vexlo::analysis {

class SpectrumAnalyzer {
 public:
  // `fftSize` is a power of two from 16 up; std::invalid_argument otherwise.
  explicit SpectrumAnalyzer(std::size_t fftSize);
  ~SpectrumAnalyzer();
  SpectrumAnalyzer(SpectrumAnalyzer&&) noexcept;
  SpectrumAnalyzer& operator=(SpectrumAnalyzer&&) noexcept;

  std::size_t FftSize() const;
  // fftSize / 2: bin k lies at k * sampleRate / fftSize, from DC up to one
  // bin short of Nyquist.
  std::size_t BinCount() const;

  // The spectrum of `samples` into `dbfs` (resized to BinCount()); every bin
  // of an empty or silent block reads kFloorDb (tone_analysis.h).
  void Compute(std::span<const double> samples, std::vector<double>& dbfs);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// One spectrum, by a SpectrumAnalyzer of its own.
std::vector<double> SpectrumDbfs(std::span<const double> samples, std::size_t fftSize);

}  // namespace vexlo::analysis
