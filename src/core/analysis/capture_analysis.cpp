#include "core/analysis/capture_analysis.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/analysis/channel_set.h"
#include "core/analysis/tone_analysis.h"
#include "core/util/cores.h"
#include "core/util/strfmt.h"

namespace vexlo::analysis {

Report AnalyzeCapture(std::span<const std::span<const double>> given, const std::vector<std::uint32_t>& numbers,
                      std::uint32_t sampleRate, std::uint32_t bits, const BandOptions& band) {
  if (given.size() != numbers.size()) throw std::invalid_argument("a channel number for every channel");
  // A sample that is not a number (NaN, an infinity) cannot be measured: its
  // channel gets no figures and a measurement error. The others are measured
  // with it read as silence, so nothing of it leaks into their figures.
  std::vector<std::uint64_t> notFinite(given.size(), 0);
  std::vector<std::vector<double>> cleaned;
  cleaned.reserve(given.size());
  std::vector<std::span<const double>> spans(given.begin(), given.end());
  for (std::size_t i = 0; i < given.size(); ++i) {
    notFinite[i] = static_cast<std::uint64_t>(
        std::count_if(given[i].begin(), given[i].end(), [](double x) { return !std::isfinite(x); }));
    if (notFinite[i] == 0) continue;
    std::vector<double>& c = cleaned.emplace_back(given[i].begin(), given[i].end());
    for (double& x : c) x = std::isfinite(x) ? x : 0.0;
    spans[i] = c;
  }
  const std::span<const std::span<const double>> channels(spans);
  ToneOptions options;
  options.clip = ClipLimitsForBits(bits);
  options.resolution = ResolutionForBits(bits);
  options.bandLowHz = band.lowHz;
  options.bandHighHz = band.highHz;
  options.weighting = band.weighting;
  // The channels' figures in parallel, one analyser per thread: each
  // channel's work is its own.
  std::vector<ToneFigures> tones(channels.size());
  std::atomic<std::size_t> next{0};
  std::mutex failure;
  std::exception_ptr error;
  const auto work = [&] {
    try {
      ToneAnalyzer analyzer;
      for (std::size_t i = next++; i < channels.size(); i = next++) {
        tones[i] = analyzer.Analyze(channels[i], sampleRate, options);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure);
      error = std::current_exception();
    }
  };
  const std::size_t helpers = std::min<std::size_t>(UsableCores(), channels.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
  const ChannelSetFigures set = AnalyzeChannelSet(channels, sampleRate, tones);

  Report report;
  report.sampleRate = sampleRate;
  report.bandLowHz = std::max(0.0, band.lowHz);
  report.bandHighHz = std::min(band.highHz, 0.5 * sampleRate);
  report.weighting = band.weighting;
  // A block of zeros reads below the format's smallest step rather than a
  // level of its own.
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
    if (notFinite[i] > 0) {
      row = ChannelRow{};
      row.channel = numbers[i];
      report.measurementErrors.push_back(
          StrFormat("channel %u has %llu of its %llu samples that are not numbers (NaN or infinite): it cannot be "
                    "measured",
                    numbers[i], static_cast<unsigned long long>(notFinite[i]),
                    static_cast<unsigned long long>(given[i].size())));
    }
    report.channels.push_back(row);
  }
  report.crosstalkDb.resize(channels.size());
  for (std::size_t i = 0; i < channels.size(); ++i) {
    for (std::size_t j = 0; j < channels.size(); ++j) {
      const bool measured = notFinite[i] == 0 && notFinite[j] == 0;
      report.crosstalkDb[i].push_back(measured ? ReadingOf(set.crosstalkDb[i][j], set.crosstalkFloorDb[i][j])
                                               : std::nullopt);
    }
  }
  return report;
}

}  // namespace vexlo::analysis
