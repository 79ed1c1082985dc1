// The audio window's captures: one channel's, and the all-channel test it
// opens, each run until it stops by itself, by Ctrl-C or for lack of packets.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>

#include "cli/audio_window.h"
#include "cli/cli_internal.h"
#include "cli/run_loop.h"
#include "core/app/null_views.h"
#include "core/audio/all_chan_test.h"
#include "core/audio/audio_eval.h"
#include "core/util/strfmt.h"

namespace vexlo::cli {

namespace {

using audio::AudioEval;
namespace text = audio::eval_text;

// ---- capture ----

enum class Period { k100ms, k10ms, k1ms };

// --limit S, seconds of audio; the logic clamps it to its range itself.
std::uint32_t ParseLimit(const Arguments& a) {
  // Without the flag the limit is 10 seconds. ParseUnsigned throws UsageError on text such as "-5"
  // or "10s", so a malformed limit ends the run before the window opens.
  const std::string* limit = a.Flag("--limit");
  return limit == nullptr ? 10 : ParseUnsigned(*limit, "--limit");
}

// Parsed once and then copied into the bound operation. An empty `wav` means no recording; an
// empty `period` leaves the trace's time base as the window opened with it.
struct CaptureArgs {
  std::int32_t channel = 0;
  std::uint32_t limit = 10;
  std::optional<std::filesystem::path> wav;
  std::optional<Period> period;
};

// Indexing args[0] needs no check here: SplitArguments has already compared the number of
// arguments with the command's table row, which names CH.
CaptureArgs ParseCapture(const Arguments& given) {
  CaptureArgs a;
  a.channel = ParseChannel(given.args[0]);
  a.limit = ParseLimit(given);
  if (const std::string* wav = given.Flag("--wav")) {
    // SplitArguments takes whatever word follows --wav as its value, an empty one included, so the
    // empty name has to be refused here.
    if (wav->empty()) throw UsageError("--wav needs a file name");
    a.wav = PathArgument(*wav);
  }
  if (const std::string* period = given.Flag("--period")) {
    const std::string& p = *period;
    if (p == "100ms") {
      a.period = Period::k100ms;
    } else if (p == "10ms") {
      a.period = Period::k10ms;
    } else if (p == "1ms") {
      a.period = Period::k1ms;
    } else {
      throw UsageError("--period: must be 100ms, 10ms or 1ms, not '" + p + "'");
    }
  }
  return a;
}

// Jitter is printed as current/minimum/maximum. In the format, "%us" is %u followed by a plain s,
// so 3 seconds print as "t=3s".
std::string StatusLine(const AudioEval& eval) {
  const audio::AudioEvalFields& f = eval.Fields();
  const capture::StreamFigures& s = eval.Figures();
  return StrFormat("t=%us packets=%u drop=%u jitter=%d/%d/%d level=%s", f.seconds, s.Packets(), f.dropShown,
                   s.JitterCur(), s.JitterMin(), s.JitterMax(), f.levelText.c_str());
}

// A figure as the window shows it, to `decimals` places; none when not measured.
nlohmann::json Shown(std::optional<double> value, int decimals) {
  // nullptr becomes a JSON null, which keeps "not measured" apart from a measured 0.
  if (!value) return nullptr;
  // With 2 decimals the scale is 100: 1.23456 becomes 123.456, rounds to 123 and is returned as
  // 1.23.
  const double scale = std::pow(10.0, decimals);
  return std::round(*value * scale) / scale;
}

// Sets the window's fields, starts the capture through the start field's handler and delivers
// packets until the run ends. The settings must be in place before OnStart. False when the window
// did not open, the capture failed or no packets came.
bool Capture(Invocation& inv, const CaptureArgs& a) {
  return WithEval(inv, [&](AudioEval& eval, handover::BlockingWaker& loop) {
    SelectChannel(eval, a.channel);
    // A reference, so what is written here reaches the logic directly, and later reads of start,
    // seconds and info see what the logic has put there.
    audio::AudioEvalFields& f = eval.Fields();
    f.limit = a.limit;
    if (a.wav) {
      eval.SelectFile(*a.wav);
      f.saveToFile = 1;
    }
    // At most one of the three matches; without --period none does.
    if (a.period == Period::k100ms) eval.OnPeriod100ms();
    if (a.period == Period::k10ms) eval.OnPeriod10ms();
    if (a.period == Period::k1ms) eval.OnPeriod1ms();

    std::ostream* status = ProgressStream(inv);
    // OnStart handles both starting and stopping, so the field must be changed before the call: 0
    // here, 1 below.
    auto stop = [&eval, &f] {
      f.start = 0;
      eval.OnStart();
    };

    InterruptGuard interrupt;
    if (!inv.json) {
      inv.out << StrFormat("Board %u, channel %d: SDK channel %u\n", eval.Board().board, eval.ChannelIndex(),
                           eval.MonitoredChannel());
    }
    f.start = 1;
    eval.OnStart();
    // Read straight after the start, to tell a capture that did not begin from one that fails
    // later. Either way f.info is printed next, then a failed start goes through stop() so that
    // the field returns to 0.
    const bool started = !eval.CaptureFailed();
    if (!inv.json) PrintText(inv.out, f.info);
    bool noPackets = false;
    if (!started) {
      stop();
    } else {
      std::uint32_t shownSeconds = 0;
      const auto deliver = [&] {
        eval.DeliverPacket();
        // Many packets fall in one second, so a line is written when the shown second changes:
        // deliveries at 0, 0, 1, 1, 2 give one line for 1 and one for 2.
        if (status != nullptr && f.seconds != shownSeconds) {
          shownSeconds = f.seconds;
          *status << StatusLine(eval) << std::endl;
        }
      };
      noPackets = DeliverUntilStopped(inv, {"capture", "packet"}, loop, interrupt, f.start, deliver, stop) ==
                  RunEnd::kSilent;
    }
    // CaptureFailed is asked again because a capture that started well can still fail while
    // running. A false result here becomes exit status 1 in Run, unless notMeasured is set.
    const bool ok = started && !noPackets && !eval.CaptureFailed();
    const capture::StreamFigures& figures = eval.Figures();
    // With --json the texts above are held back, so this operation writes a single JSON object to
    // the output. "level" is null when not measured and "file" is null without --wav.
    if (inv.json) {
      inv.out << nlohmann::json{{"info", f.info},
                                {"board", eval.Board().board},
                                {"channel", eval.ChannelIndex()},
                                {"sdkChannel", eval.MonitoredChannel()},
                                {"packets", figures.Packets()},
                                {"drops", f.dropShown},
                                {"jitterCur", figures.JitterCur()},
                                {"jitterMin", figures.JitterMin()},
                                {"jitterMax", figures.JitterMax()},
                                {"seconds", f.seconds},
                                {"bytes", figures.ByteTotal()},
                                {"level", Shown(figures.Level(), 2)},
                                {"recordedBytes", eval.Record().Bytes()},
                                {"partialSampleBytes", eval.PartialSampleBytes()},
                                {"file", a.wav ? nlohmann::json(PathText(*a.wav)) : nlohmann::json()},
                                {"ok", ok}}
                     .dump(2)
              << '\n';
    } else {
      // The second print of the info text: the first showed it after the start, this one shows
      // what it holds after the run.
      PrintText(inv.out, f.info);
    }
    return ok;
  });
}

// ---- test-all ----

// The test window without a window: its list is printed at the end.
using HeadlessTestView = app::NullTestView;

// The list as the window shows it: the headings and a row per channel, each
// column as wide as its widest text.
void PrintTestTable(std::ostream& out, const audio::AllChanTest& test) {
  namespace t = audio::test_all_text;
  // Widths start from the headings and grow with the rows. They must cover each cell printed
  // below, since the padding is an unsigned subtraction that would wrap for a wider text.
  std::array<std::size_t, audio::kColumns> widths{};
  for (std::size_t col = 0; col < widths.size(); ++col) {
    widths[col] = std::string_view(t::kHeadings[col]).size();
    for (const auto& row : test.Fields().rows) widths[col] = std::max(widths[col], row[col].size());
  }
  auto line = [&](auto cell) {
    std::string text;
    for (std::size_t col = 0; col < widths.size(); ++col) {
      const std::string_view c = cell(col);
      // Blanks go before the text, so columns are right-aligned, with two more between columns. In
      // the second column, width 6 and text "12" give 6 - 2 + 2 = 6 blanks.
      text += std::string(widths[col] - c.size() + (col == 0 ? 0 : 2), ' ');
      text += c;
    }
    out << text << '\n';
  };
  line([](std::size_t col) { return std::string_view(t::kHeadings[col]); });
  for (const auto& row : test.Fields().rows) line([&row](std::size_t col) { return std::string_view(row[col]); });
}

// Meant for a test that has been closed, as TestAll does first. The drop count needs no ordering
// with other data, hence the relaxed load. "sdkChannel" is null for a channel the board does not
// own.
nlohmann::json TestJson(const audio::AllChanTest& test, const capture::BoardChannels& board) {
  nlohmann::json rows = nlohmann::json::array();
  for (std::uint32_t c = 0; c < audio::kTestChannels; ++c) {
    const audio::ChannelFigures& f = test.Stats().m_figures[c];
    rows.push_back({{"chan", c},
                    {"sdkChannel", board.Own(board.Sdk(c)) ? nlohmann::json(board.Sdk(c)) : nlohmann::json()},
                    {"jcur", f.stream.JitterCur()},
                    {"jmin", f.stream.JitterMin()},
                    {"jmax", f.stream.JitterMax()},
                    {"packets", f.stream.Packets()},
                    {"drop", f.dropCount.load(std::memory_order_relaxed)},
                    {"rate", Shown(test.Rates()[c], 3)}});
  }
  return {{"board", board.board}, {"rows", rows}, {"queueMax", test.PendingMax()}};
}

bool TestAll(Invocation& inv, std::uint32_t limit) {
  // The evaluation window opens on channel 0, whose rate, width and counter
  // the test measures against, as when its TestAllChan button is clicked.
  return WithEval(inv, [&](AudioEval& eval, handover::BlockingWaker&) {
    // Set on the evaluation before it is lent, since the test is given no limit of its own here.
    eval.Fields().limit = limit;
    HeadlessTestView view;
    // The test gets its own waker; the evaluation's goes unused. Both this and the view are
    // declared before the test, so they outlive it.
    handover::BlockingWaker loop;
    audio::AllChanTest test(eval.LentToTestAll(), inv.panel->Sdk(), view, loop);
    test.OnInitDialog();
    std::ostream* progress = ProgressStream(inv);
    audio::AllChanFields& fields = test.Fields();
    auto stop = [&test, &fields] {
      fields.start = 0;
      test.OnStart();
    };

    InterruptGuard interrupt;
    const auto started = std::chrono::steady_clock::now();
    fields.start = 1;
    test.OnStart();
    // The queue line about once a second: notifications come far more often.
    std::int64_t shownSecond = 0;
    const auto deliver = [&] {
      test.DeliverNotifications();
      // The cast drops fractions: 1999 ms is still second 1. A steady clock keeps a change of the
      // system time out of the count.
      const std::int64_t second =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
      // While the queue text is empty shownSecond stays put, so the first line comes as soon as
      // there is text.
      if (progress != nullptr && second > shownSecond && !fields.queueText.empty()) {
        shownSecond = second;
        *progress << "t=" << second << "s " << fields.queueText << std::endl;
      }
    };
    const RunEnd end =
        DeliverUntilStopped(inv, {"test-all", "notification"}, loop, interrupt, fields.start, deliver, stop);
    // Closes the test before its results are read and before WithEval closes the evaluation it
    // borrows from.
    test.OnCancel();

    if (inv.json) {
      inv.out << TestJson(test, eval.Board()).dump(2) << '\n';
    } else {
      inv.out << "Testing " << audio::TestedChannels(eval.Board()).Describe() << '\n';
      PrintTestTable(inv.out, test);
    }
    // Silence is the one ending that counts as failure once the window is open.
    return end != RunEnd::kSilent;
  });
}


// Arguments are checked now and the operation runs later, so the lambda holds its own copy of
// them. The empty first member means there is nothing to do before discovery.
BoundCommand ParseCaptureCommand(const Arguments& given) {
  const CaptureArgs a = ParseCapture(given);
  return {{}, [a](Invocation& inv) { return Capture(inv, a); }};
}

BoundCommand ParseTestAll(const Arguments& given) {
  const std::uint32_t limit = ParseLimit(given);
  return {{}, [limit](Invocation& inv) { return TestAll(inv, limit); }};
}

}  // namespace

void AddCaptureCommands(std::vector<Command>& commands) {
  constexpr Group g = Group::kAudio;
  // These rows drive parsing, help and shell completion alike. The argument list fixes how many
  // positional words are accepted, kOutput makes RefuseSameFiles check --wav, and the bars in the
  // --period value split it into the words completion offers.
  commands.insert(
      commands.end(),
      {
          {"capture", g, "capture CH [--limit S] [--wav FILE] [--period 100ms|10ms|1ms]",
           {"capture until S seconds of audio (10-3600, default 10), one status",
            "line per second; --wav records to FILE, --period sets the trace's",
            "time base; Ctrl-C stops early and still writes the file"},
           {"CH"}, {{"--limit", "S"}, {"--wav", "FILE", FileRole::kOutput}, {"--period", "100ms|10ms|1ms"}}, true,
           ParseCaptureCommand},
          {"test-all", g, "test-all [--limit S]",
           {"the all-channel test: capture channels 0-7 at once for S seconds",
            "of audio (10-3600, default 10), the notification queue line once",
            "a second; then each channel's jitter, packets, drops and rate;", "Ctrl-C stops early"},
           {}, {{"--limit", "S"}}, true, ParseTestAll},
      });
}

}  // namespace vexlo::cli
