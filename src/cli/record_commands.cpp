// record: several channels captured together, lined up by their stamps,
// into one multi-channel WAV file written as they come.

#include <cmath>
#include <optional>
#include <string>

#include "cli/aligned_capture.h"
#include "cli/cli_internal.h"
#include "cli/run_loop.h"
#include "core/capture/packet_timeline.h"
#include "core/util/strfmt.h"

#if VEXLO_HAVE_SNDFILE
#include "core/capture/sound_file.h"
#endif

namespace vexlo::cli {

namespace {

struct RecordArgs {
  ChannelList channels;
  std::uint32_t limit = 10;
  std::filesystem::path file;
};

// Checks what can be known without the board, and reports it as a UsageError while parsing.
// Whether the device has the listed channels is not decided here.
RecordArgs ParseRecord(const Arguments& given) {
  RecordArgs a;
  const std::string* list = given.Flag("--channels");
  if (list == nullptr) throw UsageError("record: --channels LIST is required");
  a.channels = ParseChannelList(*list, "--channels");
  if (const std::string* limit = given.Flag("--limit")) {
    a.limit = ParseUnsigned(*limit, "--limit");
    // Zero is refused rather than read as "no limit"; leaving the flag out gives the default of 10
    // seconds.
    if (a.limit == 0) throw UsageError("--limit: must be at least 1 second");
  }
  if (given.args[0].empty()) throw UsageError("record needs a file name");
  a.file = PathArgument(given.args[0]);
  return a;
}

#if VEXLO_HAVE_SNDFILE

// std::uint64_t is unsigned long on some platforms and unsigned long long on others, while %llu
// needs exactly the latter. Pass 64-bit counts through this before formatting them.
unsigned long long U64(std::uint64_t value) { return value; }

// One line of the gap log.
std::string GapLine(std::uint32_t channel, const capture::CaptureGap& g) {
  const capture::StreamGap& s = g.gap;
  std::string what;
  // Which field is meaningful depends on the kind: a packet count for lost packets, a length for
  // short and oversize ones. Two lost packets on channel 3 might read "chan 3 at 1.500000 s: 2
  // packet(s) lost, 384 bytes missing". A new kind needs a case here, or its description stays
  // empty.
  switch (s.kind) {
    case capture::GapKind::kLost: what = StrFormat("%llu packet(s) lost", U64(s.packets)); break;
    case capture::GapKind::kShort: what = StrFormat("short packet of %u bytes", s.length); break;
    case capture::GapKind::kEmpty: what = "empty packet"; break;
    case capture::GapKind::kOversize: what = StrFormat("oversize packet of %u bytes, not taken", s.length); break;
    case capture::GapKind::kStalled: what = "no audio in time, filled"; break;
  }
  return StrFormat("  chan %u at %.6f s: %s, %llu bytes missing", channel, g.seconds, what.c_str(),
                   U64(s.missingBytes));
}

// A clock figure to three decimals (never "-0.000").
double Thousandths(double value) { return std::round(value * 1000.0) / 1000.0 + 0.0; }

// A clock figure as the table shows it; null when not measured.
nlohmann::json Ppm(std::optional<double> value) {
  // An absent figure becomes JSON null, so a reader can tell "not measured" from a measured 0.
  if (!value) return nullptr;
  // 1.23456 becomes 1.235. For -0.0004, rounding gives -0.0, and adding 0.0 turns that into plain
  // 0.
  return Thousandths(*value);
}

// "8,9,10,11": the capture's SDK channels.
std::string JoinedSdkChannels(const AlignedRun& run) {
  std::string text;
  for (const std::uint32_t c : run.capture.Channels()) StrAppendFormat(text, "%s%u", text.empty() ? "" : ",", c);
  return text;
}

// The channels' table: packets, lost packets, gaps, missing bytes, the
// clock each one's stamps give and how many samples its alignment against
// the first channel may be off ("?": not known).
void PrintChannels(std::ostream& out, const AlignedRun& run) {
  out << "Chan  SDK  Packets  Lost  Gaps  Missing[B]  Clock[ppm]  Align[smp]\n";
  // One index serves three lists: lane i of the aligner, run.channels[i] as the user numbered it,
  // and Channels()[i] as the SDK does. They must stay in the same order, or figures land on the
  // wrong channel.
  const capture::FrameAligner& a = run.capture.Aligner();
  for (std::size_t i = 0; i < a.Lanes(); ++i) {
    const capture::PacketTimeline& t = a.Timeline(i);
    const std::optional<double> ppm = t.ClockPpm();
    const std::optional<std::uint64_t> align = a.AlignmentUncertainty(i, 0);
    // The c_str() pointers come from temporary strings, which live until the end of this whole
    // statement. Moving one into a variable of its own would leave it dangling.
    out << StrFormat("%4u  %3u  %7llu  %4llu  %4llu  %10llu  %10s  %10s\n", run.channels[i], run.capture.Channels()[i],
                     U64(t.Packets()),
                     U64(t.PacketsLost()), U64(t.GapCount()), U64(t.BytesMissing()),
                     ppm ? StrFormat("%.3f", Thousandths(*ppm)).c_str() : "-",
                     align ? StrFormat("±%llu", U64(*align)).c_str() : "?");
  }
}

nlohmann::json RecordJson(const AlignedRun& run, const capture::SoundFileWriter& file, bool ok) {
  const capture::MultiChannelCapture& capture = run.capture;
  const capture::FrameAligner& a = capture.Aligner();
  const capture::FrameFormat& f = capture.Format();
  nlohmann::json rows = nlohmann::json::array();
  for (std::size_t i = 0; i < a.Lanes(); ++i) {
    const capture::PacketTimeline& t = a.Timeline(i);
    const std::optional<std::uint64_t> align = a.AlignmentUncertainty(i, 0);
    // Carries the table's figures plus lead-in and late bytes, which the table leaves out. An
    // unknown alignment is null here where the table prints "?".
    rows.push_back({{"chan", run.channels[i]},
                    {"sdkChannel", capture.Channels()[i]},
                    {"packets", t.Packets()},
                    {"lost", t.PacketsLost()},
                    {"gaps", t.GapCount()},
                    {"missing", t.BytesMissing()},
                    {"leadIn", a.LeadInBytes(i)},
                    {"late", a.LateBytes(i)},
                    {"clockPpm", Ppm(t.ClockPpm())},
                    {"alignUncertaintySamples", align ? nlohmann::json(*align) : nlohmann::json(nullptr)}});
  }
  nlohmann::json gaps = nlohmann::json::array();
  for (const capture::CaptureGap& g : a.Gaps()) {
    // A gap names its lane, not a channel, so it is translated to the user's number just as the
    // table rows are.
    gaps.push_back({{"chan", run.channels[g.lane]},
                    {"kind", capture::GapKindName(g.gap.kind)},
                    {"seconds", g.seconds},
                    {"length", g.gap.length},
                    {"packets", g.gap.packets},
                    {"missing", g.gap.missingBytes}});
  }
  // The length comes from the frames in the file, not from the requested limit, so a recording
  // stopped early reports what it really holds: 120000 frames at 48000 Hz give 2.5 seconds. A zero
  // rate gives 0 instead of a division by zero.
  return {{"file", PathText(file.Path())},
          {"board", run.board.board},
          {"channels", run.channels},
          {"sdkChannels", capture.Channels()},
          {"sampleRate", f.sampleRate},
          {"bits", f.bits},
          {"frames", file.Frames()},
          {"seconds", f.sampleRate > 0 ? static_cast<double>(file.Frames()) / f.sampleRate : 0.0},
          {"bytes", file.DataBytes()},
          {"clockPpm", Ppm(a.ClockPpm())},
          {"clockUncertaintyPpm", Ppm(a.ClockUncertaintyPpm())},
          {"queueDrops", capture.QueueDrops()},
          {"gapCount", a.GapCount()},
          {"rows", rows},
          {"gaps", gaps},
          {"ok", ok}};
}

bool Record(Invocation& inv, const RecordArgs& a) {
  // The writer and the counter below are captured by reference in the callbacks, so they have to
  // live until RunAlignedCapture returns.
  capture::SoundFileWriter file(a.file);
  std::ostream* progress = ProgressStream(inv);
  // The last second already printed. It carries over between calls of onProgress, so no second is
  // printed twice.
  std::uint64_t shownSeconds = 0;
  // A line for every whole second of audio in the file, with the bytes of
  // audio it held at that second, even when one batch brought several.
  const auto onProgress = [&](const AlignedRun& run) {
    const capture::FrameFormat& f = run.capture.Format();
    const std::uint64_t seconds = f.sampleRate > 0 ? file.Frames() / f.sampleRate : 0;
    // At 48000 Hz, 2 channels and 24 bits this is 48000 * 2 * 3 = 288000. If the file has grown to
    // 144000 frames and second 1 was the last shown, the loop prints t=2 with 576000 bytes and t=3
    // with 864000. The gap count is the current one on both lines.
    const std::uint64_t bytesPerSecond = std::uint64_t{f.sampleRate} * f.channels * (f.bits / 8);
    // A null stream means that no progress is wanted, and the loop is then skipped.
    while (progress != nullptr && shownSeconds < seconds) {
      ++shownSeconds;
      *progress << StrFormat("t=%llus bytes=%llu gaps=%llu", U64(shownSeconds), U64(shownSeconds * bytesPerSecond),
                             U64(run.capture.Aligner().GapCount()))
                << std::endl;
    }
  };
  // Reports the run and hands `ok` back unchanged; a gap in the log does not by itself turn
  // success into failure here.
  const auto onResult = [&](const AlignedRun& run, bool ok) {
    const capture::MultiChannelCapture& capture = run.capture;
    const capture::FrameAligner& aligner = capture.Aligner();
    // With --json the output stream gets this one document and nothing else, which is why
    // onStarted stays silent then and ProgressStream keeps progress lines off stdout.
    if (inv.json) {
      inv.out << RecordJson(run, file, ok).dump(2) << '\n';
      return ok;
    }
    PrintChannels(inv.out, run);
    const std::vector<capture::CaptureGap> gaps = aligner.Gaps();
    inv.out << StrFormat("Gaps: %llu\n", U64(aligner.GapCount()));
    for (const capture::CaptureGap& g : gaps) inv.out << GapLine(run.channels[g.lane], g) << '\n';
    const std::optional<double> ppm = aligner.ClockPpm();
    const std::optional<double> uncertainty = aligner.ClockUncertaintyPpm();
    // The two figures can be missing independently: no clock gives "not measured", while a clock
    // without an uncertainty gives "± ? ppm".
    inv.out << "Clock "
            << (!ppm ? std::string("not measured")
                     : StrFormat("%.3f ± %s ppm", Thousandths(*ppm),
                                 uncertainty ? StrFormat("%.3f", Thousandths(*uncertainty)).c_str() : "?"))
            << ", " << capture.QueueDrops() << " packets dropped for lack of room\n";
    // Guards the division below, as in the JSON; the cast to double there keeps the fraction of a
    // second.
    const std::uint32_t rate = capture.Format().sampleRate;
    inv.out << StrFormat("Recorded %.6f s, %llu frames of %u channels, %llu bytes to %s\n",
                         rate > 0 ? static_cast<double>(file.Frames()) / rate : 0.0, U64(file.Frames()),
                         capture.Format().channels, U64(file.DataBytes()), PathText(a.file).c_str());
    return ok;
  };
  const auto onStarted = [&](const AlignedRun& run) {
    if (inv.json) return;
    const capture::FrameFormat& f = run.capture.Format();
    inv.out << StrFormat("Recording channels %s of board %u (SDK channel%s %s) at %u Hz, %u bits, to %s\n",
                         a.channels.text.c_str(), run.board.board, run.channels.size() == 1 ? "" : "s",
                         JoinedSdkChannels(run).c_str(), f.sampleRate,
                         f.bits, PathText(a.file).c_str());
  };
  // A recording that went wrong is the station's failure, never the board's.
  const bool recorded = RunAlignedCapture(inv, "record", a.channels, a.limit, file, {onStarted, onProgress, onResult});
  // Each false result is marked as not measured, so it ends with exit status 3 rather than 1. The
  // flag has to be set before returning, since the bool alone cannot tell the two apart.
  inv.notMeasured = !recorded;
  return recorded;
}

#endif

BoundCommand ParseRecordCommand(const Arguments& given) {
#if VEXLO_HAVE_SNDFILE
  // Parsed outside the lambda so that a bad argument is reported before the board is touched; the
  // lambda then keeps its own copy for the run.
  const RecordArgs a = ParseRecord(given);
  return {{}, [a](Invocation& inv) { return Record(inv, a); }};
#else
  (void)ParseRecord(given);
  // The arguments are parsed first even in this build, so a wrong one gets its own message before
  // this one. Throwing while parsing also means that no board is started for a recording that
  // cannot be written.
  throw UsageError("record: this build cannot write sound files (it has no libsndfile)");
#endif
}

}  // namespace

void AddRecordCommands(std::vector<Command>& commands) {
  // The row is added in either build, so the usage text lists the command even where it cannot
  // run. `measures` is true so that an unreachable board counts as a station error, matching what
  // Record sets, and FILE.wav is marked as an output.
  commands.push_back(
      {"record", Group::kAudio, "record --channels LIST [--limit S] FILE.wav",
       {"capture the device's channels LIST (e.g. 0-7, 0,2,5 or 1-3,6:",
        "numbered as test-all's rows) together, lined up by the stamps",
        "of all their packets, into one multi-channel WAV file written as",
        "they come; S seconds of audio (default 10), one status line per",
        "second, then each channel's figures (how many samples its",
        "alignment may be off among them), the gap log and the clock with",
        "its uncertainty; Ctrl-C stops early and leaves the file complete"},
       {"FILE.wav"}, {{"--channels", "LIST"}, {"--limit", "S"}}, true, ParseRecordCommand, true, {FileRole::kOutput}});
}

}  // namespace vexlo::cli
