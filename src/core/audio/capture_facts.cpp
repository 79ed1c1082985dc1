#include "core/audio/capture_facts.h"

#include <limits>

namespace vexlo::audio {

analysis::CaptureFacts CaptureFactsOf(const capture::MultiChannelCapture& capture,
                                      const capture::BoardChannels& board) {
  constexpr double kUnknown = std::numeric_limits<double>::infinity();
  const capture::FrameAligner& aligner = capture.Aligner();
  analysis::CaptureFacts facts;
  facts.clockPpm = aligner.ClockPpm();
  facts.clockUncertaintyPpm = aligner.ClockUncertaintyPpm().value_or(kUnknown);
  for (std::size_t i = 0; i < aligner.Lanes(); ++i) {
    const std::optional<std::uint64_t> samples = aligner.AlignmentUncertainty(i, 0);
    facts.alignmentSamples.push_back(samples ? static_cast<double>(*samples) : kUnknown);
  }
  for (const capture::CaptureGap& g : aligner.Gaps()) {
    const std::uint32_t sdk = capture.Channels()[g.lane];
    facts.gaps.push_back({board.Own(sdk).value_or(sdk), capture::GapKindName(g.gap.kind), g.seconds, g.gap.length,
                          g.gap.missingBytes});
  }
  return facts;
}

}  // namespace vexlo::audio
