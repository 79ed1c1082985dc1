#pragma once
// The analysis window's live spectrum: a block of one channel's newest
// samples made into the spectrum the window draws, with its tone's marks
// and the readout under it, and the peak hold kept from one block to the
// next. Plain computation on the thread that calls it; the window has its
// own thread run it (analysis_window_worker.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/analysis/bin_levels.h"
#include "core/analysis/tone_analysis.h"

namespace vexlo::audio {

// The live spectrum's size: 65,536-point transforms, 32,768 bins.
inline constexpr std::size_t kSpectrumFftSize = 65536;
// A harmonic is marked on the spectrum when it is found above its floor
// (noise_profile.h), stands this far above the spectrum's median bin (its
// noise floor), and above kMarkFloorDbfs, below which 16-bit audio cannot
// tell a harmonic from its rounding; the fundamental always is.
inline constexpr double kMarkAboveFloorDb = 10.0;
inline constexpr double kMarkFloorDbfs = -150.0;

// A marked peak of the spectrum: the fundamental (order 1) or a harmonic.
struct SpectrumMarker {
  int order = 1;
  double frequencyHz = 0.0;
  double dbfs = 0.0;      // its height on the spectrum's scale
  double levelDbc = 0.0;  // against the fundamental; 0 for the fundamental
};

// The spectrum the window draws.
struct SpectrumFrame {
  std::uint32_t channel = 0;
  double sampleRate = 0.0;
  std::size_t fftSize = kSpectrumFftSize;
  std::size_t blockSamples = 0;  // the samples it was worked out from: fftSize once enough have come
  std::vector<double> dbfs;      // bin k at k * sampleRate / fftSize
  // The most each bin read since the hold was cleared, of whole blocks only
  // (a capture's first, shorter blocks spread every tone); empty without hold.
  std::vector<double> peakDbfs;
  std::vector<SpectrumMarker> markers;  // fundamental first, then the marked harmonics in order
  double floorDbfs = analysis::kFloorDb;  // the median bin
  std::uint64_t serial = 0;              // frames shown since the window opened
};

// A block to make a spectrum of.
struct SpectrumJob {
  // The samples as fractions of full scale, or, when `kept` holds any,
  // those as a history keeps them, fractions of `fullScale`: the UI thread
  // only copies them, the conversion is the maker's.
  std::vector<double> samples;
  std::vector<std::int16_t> kept;
  double fullScale = 32768.0;
  double sampleRate = 0.0;
  std::uint32_t bits = 16;
  std::uint64_t generation = 0;  // the caller's, handed back as is
};

struct SpectrumResult {
  std::vector<double> samples;  // the job's buffers, handed back for the next job
  std::vector<std::int16_t> kept;
  std::vector<double> dbfs;
  analysis::ToneFigures tone;
  std::vector<SpectrumMarker> markers;
  double floorDbfs = analysis::kFloorDb;
  double sampleRate = 0.0;
  std::size_t blockSamples = 0;
  std::uint64_t generation = 0;
};

// The fundamental, and each harmonic that stands out of the spectrum's
// floor and is found above its own (the noise and rounding near it); none
// without a tone.
std::vector<SpectrumMarker> SpectrumMarkers(const analysis::ToneFigures& tone, double floorDbfs);

// The live channel's tone as the window shows it under the spectrum: its
// frequency and level, THD, and each marked harmonic against it.
std::string ToneReadout(const analysis::ToneFigures& tone, const std::vector<SpectrumMarker>& markers);

// Makes one spectrum after another; its transform and scratch room are kept
// from one block to the next.
class SpectrumMaker {
 public:
  SpectrumResult Make(SpectrumJob job);

 private:
  analysis::SpectrumAnalyzer m_spectrum{kSpectrumFftSize};
  analysis::ToneAnalyzer m_tone;
  std::vector<double> m_scratch;
};

// Shows `result` of `channel` in `frame`: its bins and marks (moved out of
// the result), its floor, and one more serial. With `hold`, every bin's peak
// is raised to the new bin, from the first whole block on; without, the
// frame holds no peaks.
void UpdateFrame(SpectrumResult& result, std::uint32_t channel, bool hold, SpectrumFrame& frame);

// The hold cleared: with `hold`, it starts again from the frame shown when
// that is of a whole block.
void ClearPeakHold(bool hold, SpectrumFrame& frame);

}  // namespace vexlo::audio
