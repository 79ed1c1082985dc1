#pragma once
// A report of channels sampled together (a capture or a sound file): each
// channel's tone figures, and across them the crosstalk and the delays.

#include <cstdint>
#include <span>
#include <vector>

#include "core/analysis/report.h"

namespace vexlo::analysis {

// `channels`: the samples, fractions of full scale, aligned and of one
// length; `numbers`: each one's channel number for the report; `bits`: the
// width they were recorded at (8 or 16: where clipping is; any other, for
// float samples, full scale). The clock and the gaps are the caller's to
// add. std::invalid_argument when the counts or lengths differ.
Report AnalyzeCapture(std::span<const std::span<const double>> channels, const std::vector<std::uint32_t>& numbers,
                      std::uint32_t sampleRate, std::uint32_t bits);

}  // namespace vexlo::analysis
