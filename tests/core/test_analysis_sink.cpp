// A capture analysed as its frames come: the same report as the analysis
// of the same frames in the same blocks, however the frames arrive.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/analysis/capture_analysis.h"
#include "core/audio/analysis_sink.h"
#include "support/tone_signals.h"

namespace vexlo::audio {
namespace {

constexpr std::uint32_t kRate = 8000;

// Two channels of 16-bit frames, interleaved: a tone on each, dithered.
std::vector<std::int16_t> Frames(std::size_t frames) {
  const std::vector<double> a = testing::Tones(frames, kRate, {{440.0, 0.5, 0.1}});
  const std::vector<double> b = testing::Tones(frames, kRate, {{1000.0, 0.25, 0.0}, {440.0, 1e-4, 0.0}});
  testing::Noise noise(5);
  std::vector<std::int16_t> out;
  for (std::size_t k = 0; k < frames; ++k) {
    for (const double v : {a[k], b[k]}) {
      out.push_back(static_cast<std::int16_t>(std::lround(v * 32768.0 + noise.Uniform() + noise.Uniform())));
    }
  }
  return out;
}

// What the analysis of frames first .. first + count makes of them in
// blocks of `block`.
analysis::Report Expected(const std::vector<std::int16_t>& frames, std::size_t first, std::size_t count,
                          std::uint64_t block) {
  std::vector<std::vector<double>> channels(2);
  for (std::size_t k = first; k < first + count; ++k) {
    for (std::size_t c = 0; c < 2; ++c) channels[c].push_back(frames[2 * k + c] / 32768.0);
  }
  analysis::CaptureAnalyzer analyzer(kRate, 16);
  std::size_t at = 0;
  for (const std::uint64_t length : analysis::AnalysisBlocks(count, block)) {
    const std::span<const double> spans[] = {std::span<const double>(channels[0]).subspan(at, length),
                                             std::span<const double>(channels[1]).subspan(at, length)};
    analyzer.Add(spans);
    at += length;
  }
  return analyzer.Finish({4, 6});
}

TEST(AnalysisSink, AnalysesTheSecondsAskedInBlocksAsTheFramesCome) {
  // 0.5 s left out, 3 s analysed in blocks of at most 1 s, the frames in
  // packets that do not line up with the blocks, more than asked for.
  const std::vector<std::int16_t> frames = Frames(4 * kRate);
  AnalysisSink sink(0.5, 3.0, {}, kRate);
  ASSERT_TRUE(sink.Begin({kRate, 2, 16}));
  for (std::size_t at = 0; at < frames.size(); at += 2 * 1234) {
    const std::size_t n = std::min<std::size_t>(2 * 1234, frames.size() - at);
    ASSERT_TRUE(sink.Write(std::span<const std::int16_t>(frames).subspan(at, n)));
  }
  ASSERT_TRUE(sink.End());
  EXPECT_EQ(sink.Frames(), 3u * kRate);
  EXPECT_EQ(analysis::ReportJson(sink.Finish({4, 6})),
            analysis::ReportJson(Expected(frames, kRate / 2, 3 * kRate, kRate)));
}

TEST(AnalysisSink, ACaptureCutShortIsAnalysedAsFarAsItCame) {
  // 10 s asked, 2.5 s delivered: the blocks filled and the part of the
  // third, nothing invented.
  const std::vector<std::int16_t> frames = Frames(kRate * 5 / 2);
  AnalysisSink sink(0.0, 10.0, {}, kRate);
  ASSERT_TRUE(sink.Begin({kRate, 2, 16}));
  ASSERT_TRUE(sink.Write(frames));
  ASSERT_TRUE(sink.End());
  EXPECT_EQ(sink.Frames(), kRate * 5 / 2);
  const analysis::Report report = sink.Finish({4, 6});
  ASSERT_EQ(report.channels.size(), 2u);
  EXPECT_NEAR(*report.channels[0].frequencyHz, 440.0, 1e-3);
  EXPECT_NEAR(report.channels[1].levelDbfs->value, -12.04, 0.01);
  // Cut 80 frames into the third block: those 80 count in the level, the
  // tone is the first two blocks'.
  const std::vector<std::int16_t> few = Frames(2 * kRate + 80);
  AnalysisSink cut(0.0, 10.0, {}, kRate);
  ASSERT_TRUE(cut.Begin({kRate, 2, 16}));
  ASSERT_TRUE(cut.Write(few));
  ASSERT_TRUE(cut.End());
  EXPECT_EQ(cut.Frames(), 2 * kRate + 80);
  const analysis::Report short_ = cut.Finish({4, 6});
  ASSERT_TRUE(short_.channels[0].frequencyHz.has_value());
  EXPECT_NEAR(*short_.channels[0].frequencyHz, 440.0, 1e-3);
  EXPECT_TRUE(short_.channels[0].thdnDb.has_value());
  EXPECT_NEAR(short_.channels[1].levelDbfs->value, -12.04, 0.01);
  // Nothing at all: no frames, rows without figures.
  AnalysisSink empty(0.0, 1.0);
  ASSERT_TRUE(empty.Begin({kRate, 2, 16}));
  ASSERT_TRUE(empty.End());
  EXPECT_EQ(empty.Frames(), 0u);
  EXPECT_FALSE(empty.Finish({0, 1}).channels[0].levelDbfs.has_value());
}

}  // namespace
}  // namespace vexlo::audio
