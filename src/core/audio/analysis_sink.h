#pragma once
// A capture analysed as its frames come, so that an analysis of any length
// holds no more than two blocks of samples: the one being filled and the
// one being analysed (on a thread of its own, so the capture is never held
// up by it). The blocks are those AnalysisBlocks gives for the seconds
// asked; a capture cut short ends with the block it was filling.

#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/analysis/capture_analysis.h"
#include "core/capture/frame_sink.h"

namespace vexlo::audio {

class AnalysisSink final : public capture::FrameSink {
 public:
  // The `seconds` after the first `skipSeconds`, of the band `band`, in
  // blocks of at most `maxBlock` frames.
  AnalysisSink(double skipSeconds, double seconds, const analysis::BandOptions& band = {},
               std::uint64_t maxBlock = analysis::kMaxBlockFrames);
  ~AnalysisSink() override;

  bool Begin(const capture::FrameFormat& format) override;
  bool Write(std::span<const std::int16_t> samples) override;
  // Analyses what the last block holds.
  bool End() override;
  std::string Error() const override { return m_error; }

  const capture::FrameFormat& Format() const { return m_format; }
  // The frames analysed, and being analysed.
  std::uint64_t Frames() const { return m_taken; }
  // The report of everything analysed, the channels named by `numbers`;
  // after End.
  analysis::Report Finish(const std::vector<std::uint32_t>& numbers) const;

 private:
  // Waits for the block being analysed; false (Error set) when it failed.
  bool Wait();
  bool Hand();

  double m_skipSeconds;
  double m_seconds;
  analysis::BandOptions m_band;
  std::uint64_t m_maxBlock;
  capture::FrameFormat m_format;
  std::unique_ptr<analysis::CaptureAnalyzer> m_analyzer;
  std::vector<std::uint64_t> m_blocks;  // lengths still to fill
  std::uint64_t m_skip = 0;             // frames still to leave out
  std::uint64_t m_taken = 0;
  std::vector<std::vector<float>> m_filling;  // 16-bit samples are exact as floats
  std::vector<std::vector<float>> m_analysing;
  std::future<void> m_job;
  std::string m_error;
};

}  // namespace vexlo::audio
