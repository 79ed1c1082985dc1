#pragma once
// The figures of one analysed capture, as the reports show them: one row per
// channel, the crosstalk matrix, the clock, the gaps, and the verdict that a
// limits file makes of them (limits.h). A figure that does not apply (no
// tone found, the clock of a file) is empty; a figure in dB is a Reading,
// which says whether it was measured or lies past what the capture shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analysis/noise_profile.h"

namespace vexlo::analysis {

// A figure as far as the capture shows it: measured, or below the floor
// (above the ceiling) that this capture resolves, `value` then being that
// floor (ceiling). A measured figure may carry how far it may be off either
// way (the delay's alignment, the clock's stamps): a bound that lies within
// that of the figure cannot be judged.
struct Reading {
  enum class Kind : std::uint8_t { kMeasured, kBelow, kAbove };
  double value = 0.0;
  Kind kind = Kind::kMeasured;
  double uncertainty = 0.0;  // infinite: not known at all

  bool Measured() const { return kind == Kind::kMeasured; }
  friend bool operator==(const Reading&, const Reading&) = default;
};

// `value` as a reading: below `floor` when it lies under it, above
// `ceiling` when over it; empty without a value.
std::optional<Reading> ReadingOf(std::optional<double> value, std::optional<double> floor,
                                 std::optional<double> ceiling = std::nullopt);

// A reading in a table cell: "-" where it does not apply, "<-141.2" below
// its floor, ">98.0" above its ceiling, else `format` of the value, with
// "±" and its uncertainty where it has one: a whole number as one, any
// other in the same format ("±?" where it is not known).
std::string ReadingText(const std::optional<Reading>& reading, const char* format);

// What a limit can bound: the channel figures by their names in the JSON
// report, the worst crosstalk into a channel, and the capture's clock.
enum class Metric {
  kFrequencyHz,
  kLevelDbfs,
  kPeakDbfs,
  kDcOffset,
  kClipped,
  kThdDb,
  kThdnDb,
  kSnrDb,
  kNoiseDbfs,
  kDelaySamples,
  kCrosstalkDb,  // a channel's: the largest crosstalk found in it from any other
  kClockPpm,     // the capture's, one for all channels
};
inline constexpr Metric kMetrics[] = {
    Metric::kFrequencyHz, Metric::kLevelDbfs, Metric::kPeakDbfs, Metric::kDcOffset,
    Metric::kClipped,     Metric::kThdDb,     Metric::kThdnDb,   Metric::kSnrDb,
    Metric::kNoiseDbfs,   Metric::kDelaySamples, Metric::kCrosstalkDb, Metric::kClockPpm,
};
// "frequencyHz", "levelDbfs", ..., "crosstalkDb", "clockPpm".
const char* MetricName(Metric metric);
std::optional<Metric> MetricByName(std::string_view name);

struct ChannelRow {
  std::uint32_t channel = 0;  // the device's channel number
  std::optional<double> frequencyHz;
  std::optional<Reading> levelDbfs;
  std::optional<Reading> peakDbfs;
  std::optional<double> dcOffset;  // fraction of full scale
  std::uint64_t clipped = 0;
  std::optional<Reading> thdDb;
  std::optional<Reading> thdnDb;
  std::optional<Reading> snrDb;
  std::optional<Reading> noiseDbfs;
  std::optional<double> delaySamples;  // against the first channel; positive: lags it
  // Whole samples the channel's alignment against the first may be off, the
  // delay's uncertainty (infinite: not known); 0 where the samples were
  // aligned as they came (a file).
  double delayUncertaintySamples = 0.0;
  std::optional<std::uint32_t> sdkChannel;  // the SDK's index of the channel; none for a file's
};

// A packet that broke its stream's continuity.
struct GapEntry {
  std::uint32_t channel = 0;
  std::string kind;                // "lost", "short", "empty", "oversize", "stalled"
  double timeSeconds = 0.0;        // since the capture's first packet
  std::uint32_t bytes = 0;         // the packet's length
  std::uint64_t missingBytes = 0;  // audio lost before or in it (filled with silence)
};

// What a check found. kUndecided: the figure lies past the capture's floor
// (ceiling) on the far side of which the bound sits, so the capture cannot
// tell whether it holds.
enum class CheckResult { kPass, kFail, kUndecided };
const char* CheckResultName(CheckResult result);  // "PASS", "FAIL", "UNDECIDED"

// One bound checked against one figure.
struct Check {
  std::optional<std::uint32_t> channel;  // none: the capture (the clock)
  Metric metric = Metric::kFrequencyHz;
  std::optional<Reading> value;          // none: the figure does not apply, which fails
  std::optional<double> min;
  std::optional<double> max;
  CheckResult result = CheckResult::kFail;
};

// kNone: no limits were given; kInconclusive: no check failed, but one
// could not be decided or the capture cannot be trusted (measurementErrors).
enum class Verdict { kNone, kPass, kFail, kInconclusive };
const char* VerdictName(Verdict verdict);  // "NONE", "PASS", "FAIL", "INCONCLUSIVE"

struct Report {
  std::optional<std::uint32_t> board;  // the board captured; none for a file
  std::uint32_t sampleRate = 0;
  std::vector<ChannelRow> channels;
  // [i][j]: channel i's tone as found in channel j, dB relative to its level
  // in channel i; rows and columns in the order of `channels`.
  std::vector<std::vector<std::optional<Reading>>> crosstalkDb;
  std::optional<double> clockPpm;
  double clockUncertaintyPpm = 0.0;  // infinite: not known
  std::vector<GapEntry> gaps;
  // The band and weighting of THD+N, the noise and SNR.
  double bandLowHz = 0.0;
  double bandHighHz = 0.0;
  Weighting weighting = Weighting::kNone;
  // Why the capture's figures cannot be trusted (audio lost, say): each
  // makes the verdict inconclusive, whatever the checks say.
  std::vector<std::string> measurementErrors;
  std::vector<Check> checks;  // filled by Judge (limits.h)
  Verdict verdict = Verdict::kNone;

  // A channel's figure for a metric; the capture's clock for kClockPpm.
  std::optional<Reading> Figure(std::size_t row, Metric metric) const;
  // The capture's clock, with its uncertainty.
  std::optional<Reading> ClockFigure() const;
  // The checks of the channel in `row` together: kFail when any failed,
  // else kUndecided when any was, else kPass (also when there are none).
  CheckResult RowResult(std::size_t row) const;
};

// The report is of board `board`, whose channel k is SDK channel
// `firstSdkChannel` + k.
void NameBoard(Report& report, std::uint32_t board, std::uint32_t firstSdkChannel);

// "8,9,10,11": the channels' SDK indices in the report's order.
std::string SdkChannelsText(const Report& report);

// What a capture tells beyond its samples: the clock and how far it may be
// off, how many whole samples each channel's alignment against the first
// may be off (in the report's order of channels), and the gaps. Infinite
// uncertainties: not known.
struct CaptureFacts {
  std::optional<double> clockPpm;
  double clockUncertaintyPpm = 0.0;
  std::vector<double> alignmentSamples;
  std::vector<GapEntry> gaps;
};

// Adds them to the report of that capture's samples, and a measurement error
// for audio the gaps lost (filled with silence): any at all, since a stretch
// of silence in a tone reads as distortion and noise far above what the
// channel has (10 ms in a second of tone, a THD+N near -20 dB).
void AddCaptureFacts(Report& report, const CaptureFacts& facts);

// The report as one JSON object (keys as documented in docs/analysis.md; null
// where a figure does not apply), with a line break at its end.
std::string ReportJson(const Report& report);

// The report as text: a table with one row per channel, the crosstalk
// matrix, the clock, the gaps and, with limits, each failed check and the
// verdict.
std::string ReportText(const Report& report);

// The checks as JUnit XML: one test case per channel and metric, a failure
// element for each failed one and an error element for each undecided one
// and each measurement error; the band and weighting as properties.
std::string ReportJunit(const Report& report, std::string_view suiteName);

}  // namespace vexlo::analysis
