#pragma once
// The figures of one analysed capture, as the reports show them: one row per
// channel, the crosstalk matrix, the clock, the gaps, and the verdict that a
// limits file makes of them (limits.h). Plain numbers; a figure that does not
// apply (no tone found, the clock of a file) is empty.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::analysis {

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
  kDelaySamples,
  kCrosstalkDb,  // a channel's: the largest crosstalk found in it from any other
  kClockPpm,     // the capture's, one for all channels
};
inline constexpr Metric kMetrics[] = {
    Metric::kFrequencyHz, Metric::kLevelDbfs, Metric::kPeakDbfs, Metric::kDcOffset,
    Metric::kClipped,     Metric::kThdDb,     Metric::kThdnDb,   Metric::kSnrDb,
    Metric::kDelaySamples, Metric::kCrosstalkDb, Metric::kClockPpm,
};
// "frequencyHz", "levelDbfs", ..., "crosstalkDb", "clockPpm".
const char* MetricName(Metric metric);
std::optional<Metric> MetricByName(std::string_view name);

struct ChannelRow {
  std::uint32_t channel = 0;  // the device's channel number
  std::optional<double> frequencyHz;
  std::optional<double> levelDbfs;
  std::optional<double> peakDbfs;
  std::optional<double> dcOffset;  // fraction of full scale
  std::uint64_t clipped = 0;
  std::optional<double> thdDb;
  std::optional<double> thdnDb;
  std::optional<double> snrDb;
  std::optional<double> delaySamples;  // against the first channel; positive: lags it
};

// A packet that broke its stream's continuity.
struct GapEntry {
  std::uint32_t channel = 0;
  std::string kind;                // "lost", "short", "empty", "oversize", "stalled"
  double timeSeconds = 0.0;        // since the capture's first packet
  std::uint32_t bytes = 0;         // the packet's length
  std::uint64_t missingBytes = 0;  // audio lost before or in it (filled with silence)
};

// One bound checked against one figure.
struct Check {
  std::optional<std::uint32_t> channel;  // none: the capture (the clock)
  Metric metric = Metric::kFrequencyHz;
  std::optional<double> value;           // none: the figure does not apply, which fails
  std::optional<double> min;
  std::optional<double> max;
  bool pass = false;
};

enum class Verdict { kNone, kPass, kFail };  // kNone: no limits were given
const char* VerdictName(Verdict verdict);    // "NONE", "PASS", "FAIL"

struct Report {
  std::uint32_t sampleRate = 0;
  std::vector<ChannelRow> channels;
  // [i][j]: channel i's tone as found in channel j, dB relative to its level
  // in channel i; rows and columns in the order of `channels`.
  std::vector<std::vector<std::optional<double>>> crosstalkDb;
  std::optional<double> clockPpm;
  std::vector<GapEntry> gaps;
  std::vector<Check> checks;  // filled by Judge (limits.h)
  Verdict verdict = Verdict::kNone;

  // A channel's figure for a metric; the capture's clock for kClockPpm.
  std::optional<double> Figure(std::size_t row, Metric metric) const;
  // Whether every check of the channel in `row` passed (true when none).
  bool RowPasses(std::size_t row) const;
};

// The report as one JSON object (keys as documented in the README; null
// where a figure does not apply), with a line break at its end.
std::string ReportJson(const Report& report);

// The report as text: a table with one row per channel, the crosstalk
// matrix, the clock, the gaps and, with limits, each failed check and the
// verdict.
std::string ReportText(const Report& report);

// The checks as JUnit XML: one test case per channel and metric, a failure
// element for each failed one.
std::string ReportJunit(const Report& report, std::string_view suiteName);

}  // namespace vexlo::analysis
