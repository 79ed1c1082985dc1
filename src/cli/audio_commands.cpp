// The audio commands: the evaluation window's channel set-up, its
// single-channel capture and the all-channel test it opens, driven through
// the same logic as the windows.

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/audio/all_chan_test.h"
#include "core/audio/audio_eval.h"
#include "core/handover/packet_loop.h"
#include "cli/cli_internal.h"
#include "core/platform/terminal.h"
#include "core/util/strfmt.h"

namespace vexlo::cli {

namespace {

using audio::AudioEval;
namespace text = audio::eval_text;

// No window: the members are the fields, and messages go to the error stream.
class HeadlessEvalView final : public audio::AudioEvalView {
 public:
  explicit HeadlessEvalView(std::ostream& err) : m_err(err) {}
  void ReadFields() override {}
  void WriteFields() override {}
  void ShowMessage(const std::string& message) override { m_err << message << '\n'; }
  void EndDialog() override {}
  std::optional<std::filesystem::path> ChooseWaveFile() override { return std::nullopt; }
  void RunTestAllDialog() override {}

 private:
  std::ostream& m_err;
};

// Texts the logic keeps end in a line break or not; printed, each ends in one.
void PrintText(std::ostream& out, const std::string& shown) {
  out << shown;
  if (shown.empty() || shown.back() != '\n') out << '\n';
}

// Opens the window's logic on the selected board, runs `operation` and
// closes it again. False when the window could not open (its message is on
// the error stream already).
template <typename Operation>
bool WithEval(Invocation& inv, Operation operation) {
  app::ControlPanel& panel = *inv.panel;
  HeadlessEvalView view(inv.err);
  audio::OscTrace osc;
  audio::PacketLoop loop;
  AudioEval eval(panel, panel.Sdk().TwGetDeviceHandle(static_cast<std::uint32_t>(panel.m_boardIndex)), view, osc,
                 loop);
  if (!eval.OnInitDialog()) return false;
  const bool ok = operation(eval, loop);
  eval.OnCancel();
  return ok;
}

std::int32_t ParseChannel(const std::string& arg) {
  const std::uint32_t channel = ParseUnsigned(arg, "CH");
  if (channel > static_cast<std::uint32_t>(INT32_MAX)) throw UsageError("CH: no such channel");
  return static_cast<std::int32_t>(channel);
}

// Selects the channel's list entry and shows its settings, as a click on it does.
void SelectChannel(AudioEval& eval, std::int32_t channel) {
  if (!eval.SelectChannel(channel)) {
    throw UsageError(StrFormat("CH: the device has no channel %d (it has %d)", channel, eval.DeviceChannels()));
  }
  eval.OnChannelChange();
}

std::int32_t ParseSwitch(const std::string& arg, const char* command) {
  if (arg == "0" || arg == "1") return arg == "1" ? 1 : 0;
  throw UsageError(std::string(command) + ": the line level must be 0 or 1, not '" + arg + "'");
}

// The fields a set-up command changes, after its handler ran.
nlohmann::json SetupJson(const AudioEval& eval, bool ok) {
  return {{"info", eval.m_info},
          {"channel", eval.m_channelIndex},
          {"rate", eval.m_sampleRate},
          {"bits", eval.m_bits},
          {"mono", eval.m_mono},
          {"volume", eval.m_volume},
          {"packetLen", eval.m_packetSize},
          {"gainSw", eval.m_gainSw},
          {"micOn", eval.m_micOn},
          {"attenuation", eval.m_attenuation == audio::kNoAttenuation ? nlohmann::json()
                                                                      : nlohmann::json(eval.m_attenuation)},
          {"ok", ok}};
}

bool PrintSetup(Invocation& inv, const AudioEval& eval, bool ok) {
  if (inv.json) {
    inv.out << SetupJson(eval, ok).dump(2) << '\n';
  } else {
    PrintText(inv.out, eval.m_info);
  }
  return ok;
}

// ---- channels ----

// The status a channel's selection text shows; none when the channel did
// not open. The text is made before the switch lines are read, so their
// reads do not count in it.
std::optional<std::int32_t> ShownStatus(const std::string& info) {
  const std::size_t at = info.rfind("\nStatus ");
  if (at == std::string::npos) return std::nullopt;
  std::int32_t status = 0;
  const char* first = info.data() + at + 8;
  const auto [end, error] = std::from_chars(first, info.data() + info.size(), status);
  if (error != std::errc() || end == first) return std::nullopt;
  return status;
}

bool Channels(Invocation& inv) {
  return WithEval(inv, [&](AudioEval& eval, audio::PacketLoop&) {
    bool ok = true;
    nlohmann::json list = nlohmann::json::array();
    const std::vector<std::string> entries = eval.m_channelEntries;
    for (const std::string& entry : entries) {
      int channel = 0;
      if (std::sscanf(entry.c_str(), text::kChannelEntryFmt, &channel) != 1) continue;
      eval.SelectChannel(channel);
      eval.OnChannelChange();
      const std::optional<std::int32_t> status = ShownStatus(eval.m_info);
      ok = ok && status == 1;
      if (!inv.json) {
        PrintText(inv.out, eval.m_info);
        continue;
      }
      // A channel that did not open leaves the figures of the one before,
      // and one without switch lines leaves their levels.
      const bool opened = status.has_value();
      const bool lines = opened && eval.m_gpio != 0 && channel < audio::kSwitchedChannels;
      const auto figure = [](bool known, std::int32_t value) {
        return known ? nlohmann::json(value) : nlohmann::json();
      };
      list.push_back({{"channel", channel},
                      {"info", eval.m_info},
                      {"rate", figure(opened, eval.m_sampleRate)},
                      {"bits", figure(opened, eval.m_bits)},
                      {"mono", figure(opened, eval.m_mono)},
                      {"volume", figure(opened, eval.m_volume)},
                      {"packetLen", figure(opened, eval.m_packetSize)},
                      {"status", status.value_or(0)},
                      {"gainSw", figure(lines, eval.m_gainSw)},
                      {"micOn", figure(lines, eval.m_micOn)}});
    }
    if (inv.json) inv.out << list.dump(2) << '\n';
    return ok;
  });
}

// ---- set-params ----

struct Params {
  std::int32_t rateSelection;
  std::int32_t bitsSelection;
  std::uint32_t volume;
  std::uint32_t packetLength;
};

Params ParseParams(const std::vector<std::string>& args) {
  Params p{-1, -1, 0, 0};
  std::string rates;
  for (std::size_t i = 0; i < text::kRateEntries.size(); ++i) {
    if (args[0] == text::kRateEntries[i]) p.rateSelection = static_cast<std::int32_t>(i);
    rates += (i == 0 ? "" : ", ") + std::string(text::kRateEntries[i]);
  }
  if (p.rateSelection < 0) throw UsageError("RATE: must be one of " + rates + ", not '" + args[0] + "'");
  for (std::size_t i = 0; i < text::kBitsEntries.size(); ++i) {
    if (args[1] == text::kBitsEntries[i]) p.bitsSelection = static_cast<std::int32_t>(i);
  }
  if (p.bitsSelection < 0) throw UsageError("BITS: must be 8 or 16, not '" + args[1] + "'");
  p.volume = ParseUnsigned(args[2], "VOLUME");
  p.packetLength = ParseUnsigned(args[3], "PACKETLEN");
  return p;
}

bool SetParams(Invocation& inv) {
  const Params p = ParseParams(inv.args);
  return WithEval(inv, [&](AudioEval& eval, audio::PacketLoop&) {
    eval.m_rateSelection = p.rateSelection;
    eval.m_bitsSelection = p.bitsSelection;
    eval.m_volumeEntry = p.volume;
    eval.m_packetSizeEntry = p.packetLength;
    eval.OnSetAllChan();
    return PrintSetup(inv, eval, eval.m_info == text::kSetParamsOk);
  });
}

// ---- gain, mic, att-set ----

Command SwitchCommand(const char* name, std::int32_t AudioEval::*state, void (AudioEval::*handler)()) {
  Command c;
  c.args = 2;
  c.prepare = [name](Invocation& inv) {
    ParseChannel(inv.args[0]);
    ParseSwitch(inv.args[1], name);
  };
  c.run = [name, state, handler](Invocation& inv) {
    const std::int32_t channel = ParseChannel(inv.args[0]);
    const std::int32_t level = ParseSwitch(inv.args[1], name);
    return WithEval(inv, [&](AudioEval& eval, audio::PacketLoop&) {
      SelectChannel(eval, channel);
      eval.*state = level;
      (eval.*handler)();
      return PrintSetup(inv, eval, eval.m_ok != 0);
    });
  };
  return c;
}

bool AttSet(Invocation& inv) {
  const std::int32_t channel = ParseChannel(inv.args[0]);
  const std::uint32_t value = ParseUnsigned(inv.args[1], "VALUE");
  return WithEval(inv, [&](AudioEval& eval, audio::PacketLoop&) {
    SelectChannel(eval, channel);
    eval.m_attenuation = value;
    eval.OnSetAttenuation();
    return PrintSetup(inv, eval, eval.m_info == text::kAttenuationOk);
  });
}

// ---- capture ----

// Without a packet for this long the stream is taken for dead.
constexpr auto kNoPacketTimeout = std::chrono::seconds(5);
constexpr auto kWaitStep = std::chrono::milliseconds(50);

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) { g_interrupted.store(true, std::memory_order_relaxed); }

// Ctrl-C stops the capture the way the window's Stop does, for as long as
// this lives; the handler before is put back afterwards.
class InterruptGuard {
 public:
  InterruptGuard() {
    g_interrupted.store(false, std::memory_order_relaxed);
    m_previous = std::signal(SIGINT, OnInterrupt);
  }
  ~InterruptGuard() {
    if (m_previous != SIG_ERR) std::signal(SIGINT, m_previous);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  bool Interrupted() const { return g_interrupted.load(std::memory_order_relaxed); }

 private:
  void (*m_previous)(int) = SIG_ERR;
};

// Progress lines: on stdout, or with --json on a terminal's stderr only.
std::ostream* ProgressStream(Invocation& inv) {
  return inv.json ? (platform::StderrIsTerminal() ? &inv.err : nullptr) : &inv.out;
}

enum class RunEnd { kByItself, kInterrupted, kSilent };

// Names for the messages of a run: the command and what the SDK threads hand over.
struct RunNames {
  const char* command;
  const char* item;
};

// The main thread's part of a running capture: waits to be woken, has
// `deliver` take what the SDK threads handed over, and returns once the
// logic's start flag `running` went back to 0. Ctrl-C, and nothing arriving
// for kNoPacketTimeout, stop it by `stop`, the window's Stop.
template <typename Deliver, typename Stop>
RunEnd DeliverUntilStopped(Invocation& inv, RunNames names, audio::PacketLoop& loop, const InterruptGuard& interrupt,
                           const std::int32_t& running, Deliver deliver, Stop stop) {
  auto lastArrival = std::chrono::steady_clock::now();
  while (running != 0) {
    if (interrupt.Interrupted()) {
      inv.err << "vexlo-cli: " << names.command << ": interrupted, stopping\n";
      stop();
      return RunEnd::kInterrupted;
    }
    if (loop.WaitFor(kWaitStep)) {
      lastArrival = std::chrono::steady_clock::now();
      deliver();
    } else if (std::chrono::steady_clock::now() - lastArrival >= kNoPacketTimeout) {
      inv.err << "vexlo-cli: " << names.command << ": no " << names.item << " arrived for "
              << std::chrono::duration_cast<std::chrono::seconds>(kNoPacketTimeout).count() << " s, stopping\n";
      stop();
      return RunEnd::kSilent;
    }
  }
  return RunEnd::kByItself;
}

enum class Period { k100ms, k10ms, k1ms };

// --limit S, seconds of audio; the logic clamps it to its range itself.
std::uint32_t ParseLimit(const Invocation& inv) {
  const auto it = inv.flags.find("--limit");
  return it == inv.flags.end() ? 10 : ParseUnsigned(it->second, "--limit");
}

struct CaptureArgs {
  std::int32_t channel = 0;
  std::uint32_t limit = 10;
  std::optional<std::filesystem::path> wav;
  std::optional<Period> period;
};

CaptureArgs ParseCapture(Invocation& inv) {
  CaptureArgs a;
  a.channel = ParseChannel(inv.args[0]);
  a.limit = ParseLimit(inv);
  if (const auto it = inv.flags.find("--wav"); it != inv.flags.end()) {
    if (it->second.empty()) throw UsageError("--wav needs a file name");
    a.wav = PathArgument(it->second);
  }
  if (const auto it = inv.flags.find("--period"); it != inv.flags.end()) {
    const std::string& p = it->second;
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

std::string StatusLine(const AudioEval& eval) {
  return StrFormat("t=%us packets=%u drop=%u jitter=%d/%d/%d level=%s", eval.m_seconds, eval.m_packetCount,
                   eval.m_dropShown, eval.m_jitterCur, eval.m_jitterMin, eval.m_jitterMax, eval.m_levelText.c_str());
}

// The level the window shows, as a number; none before the first packet.
nlohmann::json LevelNumber(const std::string& levelText) {
  double level = 0.0;
  const auto [end, error] = std::from_chars(levelText.data(), levelText.data() + levelText.size(), level);
  if (error != std::errc() || end == levelText.data()) return nullptr;
  return level;
}

bool CaptureFailed(const std::string& info) {
  return info.find(text::kCaptureError) != std::string::npos || info.find(audio::kWriteFailText) != std::string::npos;
}

bool Capture(Invocation& inv) {
  const CaptureArgs a = ParseCapture(inv);
  return WithEval(inv, [&](AudioEval& eval, audio::PacketLoop& loop) {
    SelectChannel(eval, a.channel);
    eval.m_limit = a.limit;
    if (a.wav) {
      eval.SelectFile(*a.wav);
      eval.m_saveToFile = 1;
    }
    if (a.period == Period::k100ms) eval.OnPeriod100ms();
    if (a.period == Period::k10ms) eval.OnPeriod10ms();
    if (a.period == Period::k1ms) eval.OnPeriod1ms();

    std::ostream* status = ProgressStream(inv);
    auto stop = [&eval] {
      eval.m_start = 0;
      eval.OnStart();
    };

    InterruptGuard interrupt;
    eval.m_start = 1;
    eval.OnStart();
    const bool started = !CaptureFailed(eval.m_info);
    if (!inv.json) PrintText(inv.out, eval.m_info);
    bool noPackets = false;
    if (!started) {
      stop();
    } else {
      std::uint32_t shownSeconds = 0;
      const auto deliver = [&] {
        eval.DeliverPacket();
        if (status != nullptr && eval.m_seconds != shownSeconds) {
          shownSeconds = eval.m_seconds;
          *status << StatusLine(eval) << std::endl;
        }
      };
      noPackets = DeliverUntilStopped(inv, {"capture", "packet"}, loop, interrupt, eval.m_start, deliver, stop) ==
                  RunEnd::kSilent;
    }
    const bool ok = started && !noPackets && !CaptureFailed(eval.m_info);
    if (inv.json) {
      inv.out << nlohmann::json{{"info", eval.m_info},
                                {"channel", eval.m_channelIndex},
                                {"packets", eval.m_packetCount},
                                {"drops", eval.m_dropShown},
                                {"jitterCur", eval.m_jitterCur},
                                {"jitterMin", eval.m_jitterMin},
                                {"jitterMax", eval.m_jitterMax},
                                {"seconds", eval.m_seconds},
                                {"bytes", eval.m_byteTotal},
                                {"level", LevelNumber(eval.m_levelText)},
                                {"recordedBytes", eval.Record().Bytes()},
                                {"file", a.wav ? nlohmann::json(PathText(*a.wav)) : nlohmann::json()},
                                {"ok", ok}}
                     .dump(2)
              << '\n';
    } else {
      PrintText(inv.out, eval.m_info);
    }
    return ok;
  });
}

// ---- test-all ----

// The test window without a window: its list is printed at the end.
class HeadlessTestView final : public audio::AllChanTestView {
 public:
  void ReadFields() override {}
  void WriteFields() override {}
  void EndDialog() override {}
};

// The list as the window shows it: the headings and a row per channel, each
// column as wide as its widest text.
void PrintTestTable(std::ostream& out, const audio::AllChanTest& test) {
  namespace t = audio::test_all_text;
  std::array<std::size_t, audio::kColumns> widths{};
  for (std::size_t col = 0; col < widths.size(); ++col) {
    widths[col] = std::string_view(t::kHeadings[col]).size();
    for (const auto& row : test.m_rows) widths[col] = std::max(widths[col], row[col].size());
  }
  auto line = [&](auto cell) {
    std::string text;
    for (std::size_t col = 0; col < widths.size(); ++col) {
      const std::string_view c = cell(col);
      text += std::string(widths[col] - c.size() + (col == 0 ? 0 : 2), ' ');
      text += c;
    }
    out << text << '\n';
  };
  line([](std::size_t col) { return std::string_view(t::kHeadings[col]); });
  for (const auto& row : test.m_rows) line([&row](std::size_t col) { return std::string_view(row[col]); });
}

nlohmann::json TestJson(const audio::AllChanTest& test) {
  nlohmann::json rows = nlohmann::json::array();
  for (std::uint32_t c = 0; c < audio::kTestChannels; ++c) {
    const audio::ChannelFigures& f = test.Stats().m_figures[c];
    const std::string& rateText = test.m_rows[c][audio::test_all_text::kRateColumn];
    double rate = 0.0;
    const auto [end, error] = std::from_chars(rateText.data(), rateText.data() + rateText.size(), rate);
    const bool rateShown = error == std::errc() && end != rateText.data();
    constexpr auto kRelaxed = std::memory_order_relaxed;
    rows.push_back({{"chan", c},
                    {"jcur", f.jitterCur.load(kRelaxed)},
                    {"jmin", f.jitterMin.load(kRelaxed)},
                    {"jmax", f.jitterMax.load(kRelaxed)},
                    {"packets", f.packetCount.load(kRelaxed)},
                    {"drop", f.dropCount.load(kRelaxed)},
                    {"rate", rateShown ? nlohmann::json(rate) : nlohmann::json()}});
  }
  return {{"rows", rows}, {"queueMax", test.m_pendingMax}};
}

bool TestAll(Invocation& inv) {
  const std::uint32_t limit = ParseLimit(inv);
  // The evaluation window opens on channel 0, whose rate, width and counter
  // the test measures against, as when its TestAllChan button is clicked.
  return WithEval(inv, [&](AudioEval& eval, audio::PacketLoop&) {
    eval.m_limit = limit;
    HeadlessTestView view;
    audio::PacketLoop loop;
    audio::AllChanTest test(eval, inv.panel->Sdk(), view, loop);
    test.OnInitDialog();
    std::ostream* progress = ProgressStream(inv);
    auto stop = [&test] {
      test.m_start = 0;
      test.OnStart();
    };

    InterruptGuard interrupt;
    const auto started = std::chrono::steady_clock::now();
    test.m_start = 1;
    test.OnStart();
    // The queue line about once a second: notifications come far more often.
    std::int64_t shownSecond = 0;
    const auto deliver = [&] {
      test.DeliverNotifications();
      const std::int64_t second =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
      if (progress != nullptr && second > shownSecond && !test.m_queueText.empty()) {
        shownSecond = second;
        *progress << "t=" << second << "s " << test.m_queueText << std::endl;
      }
    };
    const RunEnd end =
        DeliverUntilStopped(inv, {"test-all", "notification"}, loop, interrupt, test.m_start, deliver, stop);
    test.OnCancel();

    if (inv.json) {
      inv.out << TestJson(test).dump(2) << '\n';
    } else {
      PrintTestTable(inv.out, test);
    }
    return end != RunEnd::kSilent;
  });
}

Command AudioCommand(std::size_t args, std::map<std::string, bool> flags, bool (*run)(Invocation&),
                std::function<void(Invocation&)> check) {
  Command c;
  c.args = args;
  c.flags = std::move(flags);
  c.prepare = std::move(check);
  c.run = run;
  return c;
}

}  // namespace

void AddAudioCommands(std::map<std::string, Command>& commands) {
  commands["channels"] = AudioCommand(0, {}, Channels, {});
  commands["set-params"] = AudioCommand(4, {}, SetParams, [](Invocation& inv) { ParseParams(inv.args); });
  commands["gain"] = SwitchCommand("gain", &AudioEval::m_gainSw, &AudioEval::OnGainSw);
  commands["mic"] = SwitchCommand("mic", &AudioEval::m_micOn, &AudioEval::OnMicOn);
  commands["att-set"] = AudioCommand(2, {}, AttSet, [](Invocation& inv) {
    ParseChannel(inv.args[0]);
    ParseUnsigned(inv.args[1], "VALUE");
  });
  commands["capture"] = AudioCommand(1, {{"--limit", true}, {"--wav", true}, {"--period", true}}, Capture,
                                     [](Invocation& inv) { ParseCapture(inv); });
  commands["test-all"] = AudioCommand(0, {{"--limit", true}}, TestAll, [](Invocation& inv) { ParseLimit(inv); });
}

}  // namespace vexlo::cli
