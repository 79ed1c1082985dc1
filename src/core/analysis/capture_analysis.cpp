#include "core/analysis/capture_analysis.h"

#include <stdexcept>

#include "core/analysis/channel_set.h"
#include "core/analysis/tone_analysis.h"

namespace vexlo::analysis {

Report AnalyzeCapture(std::span<const std::span<const double>> channels, const std::vector<std::uint32_t>& numbers,
                      std::uint32_t sampleRate, std::uint32_t bits) {
  if (channels.size() != numbers.size()) throw std::invalid_argument("a channel number for every channel");
  ToneOptions options;
  options.clip = ClipLimitsForBits(bits);
  ToneAnalyzer analyzer;
  std::vector<ToneFigures> tones;
  tones.reserve(channels.size());
  for (const std::span<const double> samples : channels) tones.push_back(analyzer.Analyze(samples, sampleRate, options));
  const ChannelSetFigures set = AnalyzeChannelSet(channels, sampleRate, tones);

  Report report;
  report.sampleRate = sampleRate;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const ToneFigures& t = tones[i];
    ChannelRow row;
    row.channel = numbers[i];
    row.frequencyHz = t.frequencyHz;
    row.levelDbfs = t.levelDbfs;
    row.peakDbfs = t.peakDbfs;
    row.dcOffset = t.dcOffset;
    row.clipped = t.clippedSamples;
    row.thdDb = t.thdDb;
    row.thdnDb = t.thdnDb;
    row.snrDb = t.snrDb;
    row.delaySamples = i < set.delaySamples.size() ? set.delaySamples[i] : std::nullopt;
    report.channels.push_back(row);
  }
  report.crosstalkDb = set.crosstalkDb;
  return report;
}

}  // namespace vexlo::analysis
