#pragma once
// A report of channels sampled together (a capture or a sound file): each
// channel's tone figures, and across them the crosstalk and the delays, each
// figure in dB as far as the capture shows it (its floor, noise_profile.h).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/analysis/noise_profile.h"
#include "core/analysis/report.h"

namespace vexlo::analysis {

// The band and weighting of THD+N, the noise and SNR: 20 Hz to 20 kHz
// unweighted by default (capped at Nyquist).
struct BandOptions {
  double lowHz = 20.0;
  double highHz = 20000.0;
  Weighting weighting = Weighting::kNone;
};

// A capture is analysed in blocks of at most this many frames (21.8 s at
// 48 kHz), so that what the analysis holds is bounded however long the
// capture: a longer one in the fewest blocks of equal length (AnalysisBlocks)
// whose figures combine (CombineTones): the band's content, the powers and
// the sums added up over the blocks, each weighed by its length.
inline constexpr std::uint64_t kMaxBlockFrames = std::uint64_t{1} << 20;

// The lengths of the blocks a capture of `frames` is analysed in: the
// fewest of at most `maxBlock`, of equal length (the first ones one frame
// longer where it does not divide).
std::vector<std::uint64_t> AnalysisBlocks(std::uint64_t frames, std::uint64_t maxBlock = kMaxBlockFrames);

// The analysis of a capture given a block at a time (the channels' next
// frames, all of one length), each analysed as it comes and only its
// figures kept; Finish makes the report, `numbers` naming the channels.
// One block: the report of AnalyzeCapture. std::invalid_argument when a
// block's channel count (against the first's) or lengths differ, or the
// numbers' count differs.
class CaptureAnalyzer {
 public:
  CaptureAnalyzer(std::uint32_t sampleRate, std::uint32_t bits, const BandOptions& band = {});
  ~CaptureAnalyzer();
  CaptureAnalyzer(const CaptureAnalyzer&) = delete;
  CaptureAnalyzer& operator=(const CaptureAnalyzer&) = delete;

  void Add(std::span<const std::span<const double>> block);
  // Float samples, as a capture or file is held: each widened as it is
  // read.
  void Add(std::span<const std::span<const float>> block);
  std::uint64_t Frames() const;
  Report Finish(const std::vector<std::uint32_t>& numbers) const;

 private:
  template <class S>
  void AddOf(std::span<const std::span<const S>> block);
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// `channels`: the samples, fractions of full scale, aligned and of one
// length; `numbers`: each one's channel number for the report; `bits`: the
// width they were recorded at (8, 16 or 24: where clipping is and what
// their rounding hides; any other, for float samples, full scale and a
// float's rounding). The clock, the gaps and the measurement errors are the
// caller's to add. std::invalid_argument when the counts or lengths differ.
// Analysed in the blocks AnalysisBlocks gives.
Report AnalyzeCapture(std::span<const std::span<const double>> channels, const std::vector<std::uint32_t>& numbers,
                      std::uint32_t sampleRate, std::uint32_t bits, const BandOptions& band = {});
Report AnalyzeCapture(std::span<const std::span<const float>> channels, const std::vector<std::uint32_t>& numbers,
                      std::uint32_t sampleRate, std::uint32_t bits, const BandOptions& band = {});

}  // namespace vexlo::analysis
