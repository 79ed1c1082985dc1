#pragma once
// What an aligned capture tells of itself beyond its samples, for a report
// of them: the clock and its uncertainty, how far each channel's alignment
// against the first may be off, and the gaps with the board's channel
// numbers. `vexlo-cli analyze` and the analysis window both report them.

#include "core/analysis/report.h"
#include "core/capture/board_channels.h"
#include "core/capture/multi_channel_capture.h"

namespace vexlo::audio {

// Of a capture of `board`'s channels that started (MultiChannelCapture::Started).
analysis::CaptureFacts CaptureFactsOf(const capture::MultiChannelCapture& capture,
                                      const capture::BoardChannels& board);

}  // namespace vexlo::audio
