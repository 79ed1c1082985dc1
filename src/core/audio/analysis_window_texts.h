#pragma once
// The analysis window's texts and its table's layout, as the window and the
// tests show them.

#include <array>
#include <cstddef>
#include <optional>

#include "core/analysis/report.h"

namespace vexlo::audio {

// The figures table: one row per channel, these columns.
inline constexpr std::size_t kAnalysisColumns = 14;

namespace analysis_text {
inline constexpr const char* kCaption = "Audio analysis";
inline constexpr const char* kMeasure = "Measure all channels";
inline constexpr const char* kStopMeasure = "Stop measuring";

inline constexpr std::array<const char*, kAnalysisColumns> kHeadings = {
    "Chan",   "Freq Hz", "Level dBFS", "Peak dBFS", "THD dB",   "THD+N dB",  "SNR dB",
    "Noise dBFS", "DC", "Clipped", "Delay smp",  "Xtalk dB",  "Clock ppm", "Verdict"};
// The figure of each column; none for the channel number and the verdict.
inline constexpr std::array<std::optional<analysis::Metric>, kAnalysisColumns> kColumnMetrics = {
    std::nullopt,
    analysis::Metric::kFrequencyHz,
    analysis::Metric::kLevelDbfs,
    analysis::Metric::kPeakDbfs,
    analysis::Metric::kThdDb,
    analysis::Metric::kThdnDb,
    analysis::Metric::kSnrDb,
    analysis::Metric::kNoiseDbfs,
    analysis::Metric::kDcOffset,
    analysis::Metric::kClipped,
    analysis::Metric::kDelaySamples,
    analysis::Metric::kCrosstalkDb,
    analysis::Metric::kClockPpm,
    std::nullopt};
inline constexpr std::array<const char*, kAnalysisColumns> kColumnFormats = {
    "%.0f", "%.3f", "%.2f", "%.2f", "%.1f", "%.1f", "%.1f", "%.1f", "%+.5f", "%.0f", "%.3f", "%.1f", "%+.1f", ""};
inline constexpr std::size_t kVerdictColumn = kAnalysisColumns - 1;
// A figure that does not apply.
inline constexpr const char* kNoFigure = "-";

inline constexpr const char* kPass = "PASS";
inline constexpr const char* kFail = "FAIL";
inline constexpr const char* kNoLimits = "No limits";
inline constexpr const char* kUndecided = "UNDECIDED";
inline constexpr const char* kNoVerdict = "No verdict: open a limits file";
inline constexpr const char* kInconclusive = "INCONCLUSIVE: the measurement could not be made or decided";

// Where the live spectrum comes from.
inline constexpr const char* kSourceAudioWindowFmt = "Channel %u from the audio window's capture";
inline constexpr const char* kSourceOwnFmt = "Channel %u, captured here";
inline constexpr const char* kSourceMeasurementFmt = "Channel %u of the measurement";
inline constexpr const char* kSourceFailedFmt = "Channel %u cannot be captured: %s";
inline constexpr const char* kSourceWaiting = "Waiting for samples";

// The live channel's figures under the spectrum.
inline constexpr const char* kReadoutToneFmt = "%.3f Hz  %.2f dBFS";
inline constexpr const char* kReadoutThdFmt = "  THD %s dB";  // "-60.0", or "<-86.3" below its floor
inline constexpr const char* kReadoutHarmonicFmt = "  H%d %.1f dBc";
inline constexpr const char* kReadoutNoTone = "No tone";

// The measurement's state.
inline constexpr const char* kMeasuringFmt = "Measuring channels 0-%u: %.2f of %.2f s";
inline constexpr const char* kAnalyzing = "Analysing";
inline constexpr const char* kMeasuredFmt = "Measured %g s of channels 0-%u at %u Hz; clock %s, %u gaps; %s";
// The band and weighting of THD+N, the noise and SNR.
inline constexpr const char* kBandFmt = "THD+N, noise and SNR over %g-%g Hz, %s";
inline constexpr const char* kUnweighted = "unweighted";
inline constexpr const char* kAWeighted = "A-weighted";
inline constexpr const char* kMeasureStopped = "Measurement stopped";
inline constexpr const char* kMeasureFailedFmt = "Measurement failed: %s";
inline constexpr const char* kMeasureBlocked = "The audio window is capturing: stop its capture to measure all channels";
inline constexpr const char* kSavedFmt = "Report saved: %s and %s";
inline constexpr const char* kCannotWriteFmt = "Cannot write %s";
inline constexpr const char* kReportFileFilter = "JSON report (*.json)";
inline constexpr const char* kReportDefaultSuffix = "json";
// The JUnit file beside the JSON one: the same name with this ending.
inline constexpr const char* kJunitSuffix = ".junit.xml";
inline constexpr const char* kJunitSuite = "vexlo analysis";
inline constexpr const char* kLimitsFileFilter = "Limits file (*.json)";

// The crosstalk map's value of one cell.
inline constexpr const char* kCrosstalkCellFmt = "Channel %u into channel %u: %.1f dB";
inline constexpr const char* kCrosstalkNoneFmt = "Channel %u into channel %u: -";
inline constexpr const char* kCrosstalkBelowFmt = "Channel %u into channel %u: below %.1f dB, the floor this capture resolves";
}  // namespace analysis_text

}  // namespace vexlo::audio
