#include "core/analysis/capture_analysis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/analysis/channel_set.h"
#include "core/analysis/tone_analysis.h"

namespace vexlo::analysis {

Report AnalyzeCapture(std::span<const std::span<const double>> channels, const std::vector<std::uint32_t>& numbers,
                      std::uint32_t sampleRate, std::uint32_t bits, const BandOptions& band) {
  if (channels.size() != numbers.size()) throw std::invalid_argument("a channel number for every channel");
  ToneOptions options;
  options.clip = ClipLimitsForBits(bits);
  options.resolution = ResolutionForBits(bits);
  options.bandLowHz = band.lowHz;
  options.bandHighHz = band.highHz;
  options.weighting = band.weighting;
  ToneAnalyzer analyzer;
  std::vector<ToneFigures> tones;
  tones.reserve(channels.size());
  for (const std::span<const double> samples : channels) tones.push_back(analyzer.Analyze(samples, sampleRate, options));
  const ChannelSetFigures set = AnalyzeChannelSet(channels, sampleRate, tones);

  Report report;
  report.sampleRate = sampleRate;
  report.bandLowHz = std::max(0.0, band.lowHz);
  report.bandHighHz = std::min(band.highHz, 0.5 * sampleRate);
  report.weighting = band.weighting;
  // A block of zeros (or of samples that are not numbers) reads below the
  // format's smallest step rather than a level of its own.
  const double stepDbfs = 20.0 * std::log10(options.resolution);
  const auto level = [&](std::optional<double> dbfs) {
    return dbfs && *dbfs <= kFloorDb ? std::optional<Reading>(Reading{stepDbfs, Reading::Kind::kBelow})
                                     : ReadingOf(dbfs, std::nullopt);
  };
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const ToneFigures& t = tones[i];
    ChannelRow row;
    row.channel = numbers[i];
    row.frequencyHz = t.frequencyHz;
    row.levelDbfs = level(t.levelDbfs);
    row.peakDbfs = level(t.peakDbfs);
    row.dcOffset = t.dcOffset;
    row.clipped = t.clippedSamples;
    row.thdDb = ReadingOf(t.thdDb, t.thdFloorDb);
    row.thdnDb = ReadingOf(t.thdnDb, t.thdnFloorDb);
    row.snrDb = ReadingOf(t.snrDb, std::nullopt, t.snrCeilingDb);
    row.noiseDbfs = ReadingOf(t.noiseDbfs, t.noiseFloorDbfs);
    row.delaySamples = i < set.delaySamples.size() ? set.delaySamples[i] : std::nullopt;
    report.channels.push_back(row);
  }
  report.crosstalkDb.resize(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    for (std::size_t j = 0; j < channels.size(); ++j) {
      report.crosstalkDb[i].push_back(ReadingOf(set.crosstalkDb[i][j], set.crosstalkFloorDb[i][j]));
    }
  }
  return report;
}

}  // namespace vexlo::analysis
