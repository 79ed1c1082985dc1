// analyze and analyze-file: every channel's tone figures, the crosstalk and
// delays across them and, for a capture, the clock and the gaps; with a
// limits file a verdict per channel and metric, and a JUnit file of it.

#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/aligned_capture.h"
#include "cli/cli_internal.h"
#include "cli/run_loop.h"
#include "core/analysis/capture_analysis.h"
#include "core/analysis/limits.h"
#include "core/audio/analysis_sink.h"
#include "core/audio/capture_facts.h"
#include "core/capture/packet_timeline.h"
#include "core/util/strfmt.h"

#if VEXLO_HAVE_SNDFILE
#include "core/capture/sound_file.h"
#endif

namespace vexlo::cli {

namespace {

// Audio captured before the analysed seconds and left out: the first
// moments of a stream, while the channels start one after another.
constexpr double kSettleSeconds = 0.25;
constexpr const char* kAllChannels = "0-7";

struct AnalyzeArgs {
  std::optional<ChannelList> channels;
  std::optional<std::uint32_t> limit;  // seconds analysed
  std::optional<analysis::Limits> limits;
  analysis::BandOptions band;
  bool json = false;
  std::optional<std::filesystem::path> junit;
};

// "LOW-HIGH" in hertz, as --bandwidth takes it: 20-20000, 22.4-22400.
analysis::BandOptions ParseBand(const std::string& text, analysis::BandOptions band) {
  const auto bad = [&](const char* why) {
    return UsageError("--bandwidth: '" + text + "' " + why + " (LOW-HIGH in Hz, e.g. 20-20000)");
  };
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) throw bad("is not a band");
  const auto number = [&](const std::string& part) {
    std::size_t used = 0;
    double v = 0.0;
    try {
      v = std::stod(part, &used);
    } catch (const std::exception&) {
      throw bad("is not a band");
    }
    if (used != part.size() || !std::isfinite(v) || v < 0.0 || part.find_first_of("+-eE") != std::string::npos) {
      throw bad("is not a band");
    }
    return v;
  };
  band.lowHz = number(text.substr(0, dash));
  band.highHz = number(text.substr(dash + 1));
  if (!(band.highHz > band.lowHz)) throw bad("has its high edge at or under its low one");
  return band;
}

AnalyzeArgs ParseAnalyze(const Arguments& given) {
  AnalyzeArgs a;
  if (const std::string* list = given.Flag("--channels")) a.channels = ParseChannelList(*list, "--channels");
  if (const std::string* limit = given.Flag("--limit")) {
    a.limit = ParseUnsigned(*limit, "--limit");
    if (*a.limit == 0) throw UsageError("--limit: must be at least 1 second");
  }
  if (const std::string* band = given.Flag("--bandwidth")) a.band = ParseBand(*band, a.band);
  if (const std::string* weighting = given.Flag("--weighting")) {
    if (*weighting == "a" || *weighting == "A") {
      a.band.weighting = analysis::Weighting::kA;
    } else if (*weighting != "none") {
      throw UsageError("--weighting: '" + *weighting + "' is not a weighting (a or none)");
    }
  }
  // Read before the board is touched: a limits file that cannot be used
  // stops the run as a usage error does.
  if (const std::string* file = given.Flag("--limits")) {
    try {
      a.limits = analysis::Limits::Load(PathArgument(*file));
    } catch (const analysis::LimitsError& e) {
      throw UsageError(e.what());
    }
  }
  a.json = given.Has("--json");
  if (const std::string* junit = given.Flag("--junit")) a.junit = PathArgument(*junit);
  return a;
}

// Judges the report, writes the JUnit file and prints the report. False
// when a limit failed (the board's failure), or, setting inv.notMeasured,
// when the figures cannot be trusted, a limit could not be decided or the
// JUnit file could not be written.
bool Conclude(Invocation& inv, const AnalyzeArgs& a, analysis::Report& report, const char* command) {
  analysis::Judge(report, a.limits ? &*a.limits : nullptr);
  bool written = true;
  if (a.junit) {
    std::ofstream out(*a.junit, std::ios::binary | std::ios::trunc);
    out << analysis::ReportJunit(report, StrFormat("vexlo-cli %s", command));
    out.close();
    if (!out) {
      inv.err << "vexlo-cli: " << command << ": cannot write " << PathText(*a.junit) << '\n';
      written = false;
    }
  }
  inv.out << (inv.json || a.json ? analysis::ReportJson(report) : analysis::ReportText(report));
  for (const std::string& e : report.measurementErrors) inv.err << "vexlo-cli: " << command << ": " << e << '\n';
  inv.notMeasured = !written || !report.measurementErrors.empty() ||
                    report.verdict == analysis::Verdict::kInconclusive;
  return !inv.notMeasured && report.verdict != analysis::Verdict::kFail;
}

// Concludes on the report of `frames` frames; a measurement error when
// there were none.
bool ConcludeOn(Invocation& inv, const AnalyzeArgs& a, analysis::Report report, std::uint64_t frames,
                const char* command) {
  if (frames == 0) report.measurementErrors.push_back("no audio to analyse");
  return Conclude(inv, a, report, command);
}

bool Analyze(Invocation& inv, const AnalyzeArgs& a) {
  const ChannelList list = a.channels ? *a.channels : ParseChannelList(kAllChannels, "--channels");
  const double seconds = a.limit.value_or(1);
  // Analysed as it comes, a block at a time: a capture of any length takes
  // the memory of two blocks.
  audio::AnalysisSink sink(kSettleSeconds, seconds, a.band);
  std::ostream* progress = inv.json || a.json ? nullptr : &inv.out;
  const auto onStarted = [&](const AlignedRun& run) {
    if (progress == nullptr) return;
    const capture::FrameFormat& f = run.capture.Format();
    *progress << StrFormat("Analyzing channels %s of board %u at %u Hz, %u bits: %g s of audio after %g s\n",
                           list.text.c_str(), run.board.board, f.sampleRate, f.bits, seconds, kSettleSeconds);
  };
  bool concluded = false;
  const auto onResult = [&](const AlignedRun& run, bool ok) {
    if (!ok) return false;
    concluded = true;
    analysis::Report report = sink.Finish(run.channels);
    analysis::AddCaptureFacts(report, audio::CaptureFactsOf(run.capture, run.board));
    analysis::NameBoard(report, run.board.board, run.board.first);
    return ConcludeOn(inv, a, std::move(report), sink.Frames(), "analyze");
  };
  const bool passed = RunAlignedCapture(inv, "analyze", list, kSettleSeconds + seconds, sink, {onStarted, {}, onResult});
  // A capture that failed, or never started, measured nothing.
  if (!concluded) inv.notMeasured = !passed;
  return passed;
}

#if VEXLO_HAVE_SNDFILE
bool AnalyzeFile(Invocation& inv, const AnalyzeArgs& a, const std::filesystem::path& file) {
  const auto unreadable = [&](const capture::SoundFileError& e) {
    inv.err << "vexlo-cli: analyze-file: " << e.what() << '\n';
    inv.notMeasured = true;
    return false;
  };
  try {
    const capture::SoundFileData info = capture::ReadSoundFileInfo(file);
    std::vector<std::uint32_t> numbers;
    if (a.channels) {
      numbers = ExpandChannels(*a.channels, static_cast<std::int32_t>(info.channels), "--channels");
    } else {
      for (std::uint32_t c = 0; c < info.channels; ++c) numbers.push_back(c);
    }
    // Only what is analysed is read, a block at a time: the channels
    // listed, the first S seconds. A file keeps no stamps: no clock, no
    // gaps. Clipping is judged at its format's extremes, and its rounding
    // floors the figures.
    capture::SoundFileRange range;
    range.channels = numbers;
    if (a.limit) range.maxFrames = static_cast<std::uint64_t>(*a.limit) * info.sampleRate;
    capture::SoundFileReader reader(file, range);
    analysis::CaptureAnalyzer analyzer(info.sampleRate, info.bits, a.band);
    std::vector<std::vector<float>> block;
    const auto add = [&](std::uint64_t frames) {
      const std::uint64_t n = reader.Read(frames, block);
      if (n > 0) analyzer.Add(std::vector<std::span<const float>>(block.begin(), block.end()));
      return n == frames;
    };
    bool whole = true;
    for (const std::uint64_t frames : analysis::AnalysisBlocks(std::min(info.frames, range.maxFrames))) {
      whole = add(frames);
      if (!whole) break;
    }
    // A file that holds more than its header says is read to its end.
    while (whole && add(analysis::kMaxBlockFrames)) {
    }
    return ConcludeOn(inv, a, analyzer.Finish(numbers), analyzer.Frames(), "analyze-file");
  } catch (const capture::SoundFileError& e) {
    return unreadable(e);
  }
}
#endif

const std::vector<FlagRow> kAnalyzeFlags = {{"--channels", "LIST"}, {"--limit", "S"},    {"--bandwidth", "LOW-HIGH"},
                                           {"--weighting", "W"},   {"--limits", "FILE", FileRole::kInput},
                                           {"--json", nullptr},    {"--junit", "FILE", FileRole::kOutput}};

BoundCommand ParseAnalyzeCommand(const Arguments& given) {
  const AnalyzeArgs a = ParseAnalyze(given);
  return {{}, [a](Invocation& inv) { return Analyze(inv, a); }};
}

BoundCommand ParseAnalyzeFileCommand(const Arguments& given) {
#if VEXLO_HAVE_SNDFILE
  const AnalyzeArgs a = ParseAnalyze(given);
  const std::filesystem::path file = PathArgument(given.args[0]);
  return {{}, [a, file](Invocation& inv) { return AnalyzeFile(inv, a, file); }};
#else
  (void)ParseAnalyze(given);
  throw UsageError("analyze-file: this build cannot read sound files (it has no libsndfile)");
#endif
}

}  // namespace

void AddAnalyzeCommands(std::vector<Command>& commands) {
  commands.push_back(
      {"analyze", Group::kAudio,
       "analyze [--channels LIST] [--limit S] [--bandwidth LOW-HIGH] [--weighting a|none] [--limits FILE] [--json] "
       "[--junit FILE]",
       {"capture the device's channels LIST (default 0-7, numbered as",
        "record's) together and analyse S seconds (default 1) after a",
        "short settling time: each channel's frequency, level, peak,",
        "THD, THD+N, SNR, noise, DC, clipped samples and delay, the",
        "crosstalk matrix, the clock and the gaps, each figure with the",
        "floor the capture allows (<F: below it; the delay and clock",
        "with their uncertainty, D±U); THD+N, noise and SNR",
        "over LOW-HIGH Hz (default 20-20000), noise and SNR A-weighted",
        "with --weighting a; with --limits a verdict per channel and",
        "metric (exit 1 on a FAIL, 3 when undecided), --junit writes it"},
       {}, kAnalyzeFlags, true, ParseAnalyzeCommand, true});
  commands.push_back({"analyze-file", Group::kAudio, "analyze-file FILE.wav [same options as analyze]",
                      {"the same analysis of a mono or multi-channel sound file",
                       "(its channels numbered from 0; S: its first S seconds)"},
                      {"FILE.wav"}, kAnalyzeFlags, false, ParseAnalyzeFileCommand, true, {FileRole::kInput}});
}

}  // namespace vexlo::cli
