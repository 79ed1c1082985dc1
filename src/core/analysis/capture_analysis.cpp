/*
 * Measures a capture of several channels block by block and builds one report of levels,
 * distortion, noise, delays and crosstalk. Each added block is checked, has its non-finite samples
 * silenced, is analysed channel by channel on several threads, and then measured across channels.
 * The figures of each block are kept in the shared Impl, not the samples, so memory grows with the
 * number of blocks. Finish combines those figures into whole-capture ones and fills a row per
 * channel. The one-call functions at the end cut a capture already in memory into blocks and drive
 * the same Add, then Finish.
 */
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

// Uses the fewest blocks that keep within maxBlock, and spreads the remainder so lengths differ by
// at most one frame, the longer ones first. For example, 10 frames with a maxBlock of 4 give count
// 3 and blocks of 4, 3 and 3, rather than 4, 4 and a short 2. A maxBlock of 0 is taken as 1, which
// avoids a division by zero.
std::vector<std::uint64_t> AnalysisBlocks(std::uint64_t frames, std::uint64_t maxBlock) {
  std::vector<std::uint64_t> blocks;
  if (frames == 0) return blocks;
  maxBlock = std::max<std::uint64_t>(maxBlock, 1);
  const std::uint64_t count = (frames + maxBlock - 1) / maxBlock;
  for (std::uint64_t b = 0; b < count; ++b) blocks.push_back(frames / count + (b < frames % count ? 1 : 0));
  return blocks;
}

// What is carried from one Add to the next. The entry at index b of sets and of each channel's
// tones belongs to the same block, and CombineSets relies on that pairing.
struct CaptureAnalyzer::Impl {
  std::size_t channels = 0;
  // Kept apart from channels, because a first block may itself have no channels.
  bool started = false;
  std::uint32_t sampleRate = 0;
  BandOptions band;
  ToneOptions options;
  std::vector<std::vector<ToneFigures>> tones;  // [channel][block], without their noise profiles
  std::vector<ChannelSetFigures> sets;          // [block]
  std::vector<std::uint64_t> notFinite;         // [channel]
  std::uint64_t frames = 0;
};

CaptureAnalyzer::CaptureAnalyzer(std::uint32_t sampleRate, std::uint32_t bits, const BandOptions& band)
    : m_impl(std::make_unique<Impl>()) {
  Impl& im = *m_impl;
  im.sampleRate = sampleRate;
  im.band = band;
  im.options.clip = ClipLimitsForBits(bits);
  im.options.resolution = ResolutionForBits(bits);
  im.options.bandLowHz = band.lowHz;
  im.options.bandHighHz = band.highHz;
  im.options.weighting = band.weighting;
}

CaptureAnalyzer::~CaptureAnalyzer() = default;

std::uint64_t CaptureAnalyzer::Frames() const { return m_impl->frames; }

// Both overloads share one template, so float input is analysed as float without first being
// copied to double.
void CaptureAnalyzer::Add(std::span<const std::span<const double>> block) { AddOf(block); }
void CaptureAnalyzer::Add(std::span<const std::span<const float>> block) { AddOf(block); }

template <class S>
void CaptureAnalyzer::AddOf(std::span<const std::span<const S>> given) {
  Impl& im = *m_impl;
  // The first block fixes the channel count for the whole capture; any later block with another
  // count is refused.
  if (!im.started) {
    im.started = true;
    im.channels = given.size();
    im.tones.resize(im.channels);
    im.notFinite.assign(im.channels, 0);
  }
  if (given.size() != im.channels) throw std::invalid_argument("every block must have the same channels");
  const std::size_t n = given.empty() ? 0 : given[0].size();
  for (const std::span<const S>& c : given) {
    if (c.size() != n) throw std::invalid_argument("the channels of a block must all have the same length");
  }
  // A sample that is not a number (NaN, an infinity) cannot be measured: its
  // channel gets no figures and a measurement error. The others are measured
  // with it read as silence, so nothing of it leaks into their figures.
  std::vector<std::vector<S>> cleaned;
  // Holds at most one copy per channel. The spans set below point into these copies, so they must
  // live until the channel set has been analysed.
  cleaned.reserve(given.size());
  std::vector<std::span<const S>> spans(given.begin(), given.end());
  for (std::size_t i = 0; i < given.size(); ++i) {
    const auto bad = static_cast<std::uint64_t>(
        std::count_if(given[i].begin(), given[i].end(), [](S x) { return !std::isfinite(x); }));
    // A channel with only finite samples keeps its span on the caller's data and is not copied.
    if (bad == 0) continue;
    // Counts add up over the blocks, so a single bad sample in any block is enough for Finish to
    // blank the channel's whole row.
    im.notFinite[i] += bad;
    std::vector<S>& c = cleaned.emplace_back(given[i].begin(), given[i].end());
    for (S& x : c) x = std::isfinite(x) ? x : S(0);
    spans[i] = c;
  }
  const std::span<const std::span<const S>> channels(spans);
  // The channels' figures in parallel, one analyser per thread: each
  // channel's work is its own.
  std::vector<ToneFigures> tones(channels.size());
  // Threads claim channels by incrementing this, so each index goes to exactly one thread and the
  // writes to tones need no lock.
  std::atomic<std::size_t> next{0};
  std::mutex failure;
  std::exception_ptr error;
  const auto work = [&] {
    try {
      ToneAnalyzer analyzer;
      for (std::size_t i = next++; i < channels.size(); i = next++) {
        tones[i] = analyzer.Analyze(channels[i], im.sampleRate, im.options);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure);
      // A thread that fails claims no more channels while the others carry on; if several fail,
      // the last exception stored is the one rethrown.
      error = std::current_exception();
    }
  };
  // The calling thread counts as one of these, hence the loop from 1: with 8 usable cores and 4
  // channels, 3 threads are started and the caller works as the fourth.
  const std::size_t helpers = std::min<std::size_t>(UsableCores(), channels.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < helpers; ++t) threads.emplace_back(work);
  work();
  // Joining makes the threads' writes visible, so tones and error can be read below without the
  // lock.
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
  // Must come before the loop below, which clears the noise profiles and moves the figures out of
  // tones.
  im.sets.push_back(AnalyzeChannelSet(channels, im.sampleRate, tones));
  for (std::size_t i = 0; i < tones.size(); ++i) {
    tones[i].noise = NoiseProfile();  // its work is done; a long capture keeps only figures
    im.tones[i].push_back(std::move(tones[i]));
  }
  im.frames += n;
}

namespace {

// The crosstalk and delays of consecutive blocks as those of the whole: a
// leak's power and its floor's the mean over the blocks of their powers,
// each block weighed by its length, against the mean power of the tone
// leaking; a delay the blocks' mean. A figure counts where every block has
// it.
ChannelSetFigures CombineSets(std::span<const ChannelSetFigures> sets,
                              const std::vector<std::vector<ToneFigures>>& tones) {
  // A lone block's set is returned just as it was measured, with no averaging.
  if (sets.size() == 1) return sets.front();
  const std::size_t count = tones.size();
  ChannelSetFigures out;
  out.crosstalkDb.assign(count, std::vector<std::optional<double>>(count));
  out.crosstalkFloorDb = out.crosstalkDb;
  out.delaySamples.assign(count, std::nullopt);
  if (sets.empty() || count == 0) return out;
  // As for each channel's figures, a last block much shorter than the
  // others counts for nothing here.
  std::uint64_t longest = 0;
  // Channel 0 speaks for all: Add insists that the channels of a block have equal lengths.
  for (const ToneFigures& t : tones[0]) longest = std::max(longest, t.sampleCount);
  std::vector<std::size_t> full;
  for (std::size_t b = 0; b < sets.size(); ++b) {
    if (!IsTail(tones[0][b].sampleCount, longest)) full.push_back(b);
  }
  // Averages powers, not decibels. With two equally long blocks of equal tone power at -60 and -80
  // dB, leak / source is (1e-6 + 1e-8) / 2 = 5.05e-7, or about -63 dB, where a mean of the
  // decibels would give -70. The weights come from channel i, the one whose tone leaks.
  const auto combined = [&](std::size_t i, auto figure) -> std::optional<double> {
    double leak = 0.0, source = 0.0;
    for (const std::size_t b : full) {
      const std::optional<double> db = figure(sets[b]);
      if (!db) return std::nullopt;
      const ToneFigures& t = tones[i][b];
      const auto weight = static_cast<double>(t.sampleCount);
      leak += weight * t.sums.tonePower * std::pow(10.0, 0.1 * *db);
      source += weight * t.sums.tonePower;
    }
    if (!(source > 0.0)) return std::nullopt;
    // A leak of zero has no logarithm, so it reads as the floor.
    return leak > 0.0 ? std::clamp(10.0 * std::log10(leak / source), kFloorDb, -kFloorDb) : kFloorDb;
  };
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < count; ++j) {
      out.crosstalkDb[i][j] = combined(i, [&](const ChannelSetFigures& s) { return s.crosstalkDb[i][j]; });
      out.crosstalkFloorDb[i][j] = combined(i, [&](const ChannelSetFigures& s) { return s.crosstalkFloorDb[i][j]; });
    }
  }
  for (std::size_t j = 0; j < count; ++j) {
    double sum = 0.0, frames = 0.0;
    bool every = true;
    // One full block without a delay for this channel leaves the combined delay empty, rather than
    // a mean over part of the capture.
    for (const std::size_t b : full) {
      every = sets[b].delaySamples[j].has_value();
      if (!every) break;
      const auto weight = static_cast<double>(tones[j][b].sampleCount);
      sum += weight * *sets[b].delaySamples[j];
      frames += weight;
    }
    if (every && frames > 0.0) out.delaySamples[j] = sum / frames;
  }
  return out;
}

}  // namespace

// Changes no state, so it can be called between blocks for the figures so far. If nothing was ever
// added, each number still gets a row, built from default figures.
Report CaptureAnalyzer::Finish(const std::vector<std::uint32_t>& numbers) const {
  const Impl& im = *m_impl;
  if (im.started && numbers.size() != im.channels) throw std::invalid_argument("a channel number for every channel");
  const std::size_t count = numbers.size();
  std::vector<ToneFigures> tones(count);
  for (std::size_t i = 0; i < im.tones.size(); ++i) tones[i] = CombineTones(im.tones[i], im.sampleRate, im.options);
  // Stands in for the tones when no block was added, so that CombineSets still sizes its tables by
  // the channel numbers.
  const std::vector<std::vector<ToneFigures>> none(count);
  const ChannelSetFigures set = CombineSets(im.sets, im.started ? im.tones : none);

  Report report;
  report.sampleRate = im.sampleRate;
  // The report shows the band cut to 0 up to half the sample rate; the analysis itself was given
  // the limits as passed in.
  report.bandLowHz = std::max(0.0, im.band.lowHz);
  report.bandHighHz = std::min(im.band.highHz, 0.5 * im.sampleRate);
  report.weighting = im.band.weighting;
  // A block of zeros reads below the format's smallest step rather than a
  // level of its own.
  const double stepDbfs = 20.0 * std::log10(im.options.resolution);
  const auto level = [&](std::optional<double> dbfs) {
    return dbfs && *dbfs <= kFloorDb ? std::optional<Reading>(Reading{stepDbfs, Reading::Kind::kBelow})
                                     : ReadingOf(dbfs, std::nullopt);
  };
  for (std::size_t i = 0; i < count; ++i) {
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
    if (i < im.notFinite.size() && im.notFinite[i] > 0) {
      // Wipes the figures measured with zeros in place of the bad samples; only the channel number
      // is put back.
      row = ChannelRow{};
      row.channel = numbers[i];
      report.measurementErrors.push_back(
          StrFormat("channel %u has %llu of its %llu samples that are not numbers (NaN or infinite): it cannot be "
                    "measured",
                    numbers[i], static_cast<unsigned long long>(im.notFinite[i]),
                    static_cast<unsigned long long>(im.frames)));
    }
    report.channels.push_back(row);
  }
  report.crosstalkDb.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < count; ++j) {
      // Crosstalk needs both channels, so a bad one blanks its whole row and column, while pairs
      // of the other channels keep their readings.
      const bool measured = im.notFinite.empty() || (im.notFinite[i] == 0 && im.notFinite[j] == 0);
      report.crosstalkDb[i].push_back(measured && i < set.crosstalkDb.size()
                                          ? ReadingOf(set.crosstalkDb[i][j], set.crosstalkFloorDb[i][j])
                                          : std::nullopt);
    }
  }
  return report;
}

namespace {

template <class S>
Report AnalyzeCaptureOf(std::span<const std::span<const S>> channels, const std::vector<std::uint32_t>& numbers,
                        std::uint32_t sampleRate, std::uint32_t bits, const BandOptions& band) {
  if (channels.size() != numbers.size()) throw std::invalid_argument("a channel number for every channel");
  const std::size_t n = channels.empty() ? 0 : channels[0].size();
  for (const std::span<const S>& c : channels) {
    if (c.size() != n) throw std::invalid_argument("the channels must all have the same length");
  }
  CaptureAnalyzer analyzer(sampleRate, bits, band);
  std::vector<std::span<const S>> block(channels.size());
  std::size_t first = 0;
  // The lengths add up to n, so each subspan stays in range and the blocks follow on without gap
  // or overlap.
  for (const std::uint64_t length : AnalysisBlocks(n)) {
    for (std::size_t c = 0; c < channels.size(); ++c) block[c] = channels[c].subspan(first, length);
    analyzer.Add(block);
    first += static_cast<std::size_t>(length);
  }
  if (n == 0) analyzer.Add(block);  // an empty capture still has its rows
  return analyzer.Finish(numbers);
}

}  // namespace

Report AnalyzeCapture(std::span<const std::span<const double>> channels, const std::vector<std::uint32_t>& numbers,
                      std::uint32_t sampleRate, std::uint32_t bits, const BandOptions& band) {
  return AnalyzeCaptureOf(channels, numbers, sampleRate, bits, band);
}

Report AnalyzeCapture(std::span<const std::span<const float>> channels, const std::vector<std::uint32_t>& numbers,
                      std::uint32_t sampleRate, std::uint32_t bits, const BandOptions& band) {
  return AnalyzeCaptureOf(channels, numbers, sampleRate, bits, band);
}

}  // namespace vexlo::analysis
