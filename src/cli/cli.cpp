#include "cli/cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>

#include "core/app/panel_texts.h"
#include "core/app/backend.h"
#include "cli/cli_internal.h"
#include "core/platform/clock.h"

namespace vexlo::cli {

namespace {

constexpr const char* kUsage =
    "usage: vexlo-cli [--sim FILE] [--wire FILE.vcd] [--board N] [--json] COMMAND [ARGS]\n"
    "\n"
    "Starts the board as the vexlo window does (SDK open, discovery, MCU greetings),\n"
    "runs one operation on the selected board and prints the info text it shows.\n"
    "\n"
    "options:\n"
    "  --sim FILE       simulated board described by a JSON scenario file\n"
    "  --wire FILE.vcd  record the selected board's link lines as a VCD waveform\n"
    "  --board N        device to talk to (Board N), default 0\n"
    "  --json           print the fields as one JSON object, with \"ok\"\n"
    "  --help           this text\n"
    "\n"
    "control panel:\n"
    "  discover              start-up only: info text, boards, version, check boxes\n"
    "  reset                 pulse the MCU reset line (ResetMCU)\n"
    "  hold-reset            hold the MCU in reset (StuckRst0)\n"
    "  ack                   read the acknowledge line (GetACK)\n"
    "  leds GREEN RED        set the board LEDs: Off, SlowBL, FastB, On or 0-3 (SetBrdMzn)\n"
    "  unlock                send the unlock command (UnLock89)\n"
    "  getver                read the MCU version (GetVer)\n"
    "  mez                   read the mezzanine status (GetMezSt)\n"
    "  testa1                read the test byte (TestA1)\n"
    "  att CHANNEL VALUE     set one channel's attenuation, channel 0-7 (SetAttSC)\n"
    "  send CMD DATA         send any command, both in hex as typed in the panel (SendCmd)\n"
    "  loop LENGTH           loop test of the link with LENGTH bytes (SPI start)\n"
    "\n"
    "firmware:\n"
    "  hex FILE [--bin OUT]      load an Intel HEX file and print its summary (no board needed);\n"
    "                            --bin writes the 8192-byte flash image\n"
    "  prog-info                 enter programming mode, print the fuses and lock, release the MCU\n"
    "  compare FILE              compare the MCU's flash with the file (FileCompare)\n"
    "  program FILE [--verify]   erase, program and set the fuses (ProgMCU); --verify compares after\n"
    "\n"
    "audio (CH is a channel of the audio window's list: 0 for Chan0):\n"
    "  channels                  each channel's settings as the window shows them on selection\n"
    "  set-params RATE BITS VOLUME PACKETLEN\n"
    "                            set every channel (SetAllChan): RATE 8000, 16000, 32000, 44100\n"
    "                            or 48000, BITS 8 or 16, VOLUME 0-15, PACKETLEN up to 8192 bytes\n"
    "  gain CH 0|1               set the channel's Gain_SW line\n"
    "  mic CH 0|1                set the channel's Mic_ON line\n"
    "  att-set CH VALUE          send the channel's attenuation to the MCU, VALUE up to 127\n"
    "  capture CH [--limit S] [--wav FILE] [--period 100ms|10ms|1ms]\n"
    "                            capture until S seconds of audio (10-3600, default 10), one status\n"
    "                            line per second; --wav records to FILE, --period sets the trace's\n"
    "                            time base; Ctrl-C stops early and still writes the file\n"
    "  test-all [--limit S]      the all-channel test: capture channels 0-7 at once for S seconds\n"
    "                            of audio (10-3600, default 10), the notification queue line once\n"
    "                            a second; then each channel's jitter, packets, drops and rate;\n"
    "                            Ctrl-C stops early\n"
    "\n"
    "exit status: 0 success, 1 the operation failed, 2 usage or scenario error\n";

class HeadlessView final : public app::ControlPanelView {
 public:
  explicit HeadlessView(std::ostream& err) : m_err(err) {}
  void ReadFields() override {}
  void WriteFields() override {}
  void ShowMessage(const std::string& text) override { m_err << text << '\n'; }
  void RequestCancel() override { m_cancelled = true; }
  void SetBoardSelectorEnabled(bool) override {}
  void RunAudioDialog(sdk::TwHandle) override {}
  void RunProgrammerDialog(sdk::TwHandle, std::int32_t) override {}
  bool Cancelled() const { return m_cancelled; }

 private:
  std::ostream& m_err;
  bool m_cancelled = false;
};

std::int32_t ParseLed(const std::string& text) {
  for (int i = 0; i < 4; ++i) {
    const std::string name = app::text::kLedStates[i];
    const bool same = std::equal(name.begin(), name.end(), text.begin(), text.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (same || text == std::to_string(i)) return i;
  }
  throw UsageError("LED state '" + text + "': use Off, SlowBL, FastB, On or 0-3");
}

nlohmann::json PanelJson(const app::ControlPanel& p, bool ok) {
  return {
      {"info", p.m_info},           {"boards", p.m_boardSelector}, {"boardIndex", p.m_boardIndex},
      {"versionText", p.m_versionText}, {"statusText", p.m_statusText}, {"unlock89", p.m_unlock89},
      {"mezPresent", p.m_mezPresent}, {"ledGreen", p.m_ledGreen},   {"ledRed", p.m_ledRed},
      {"attChannel", p.m_attChannel}, {"attValue", p.m_attValue},   {"cmdText", p.m_cmdText},
      {"dataText", p.m_dataText},   {"packetLen", p.m_packetLen},  {"ok", ok},
  };
}

// A control-panel command: press the button, print the info text or the fields.
Command PanelCommand(std::size_t args, bool (app::ControlPanel::*handler)(),
                     std::function<void(app::ControlPanel&, const std::vector<std::string>&)> fill = {}) {
  Command c;
  c.args = args;
  c.prepare = [fill](Invocation& inv) {
    if (fill) fill(*inv.panel, inv.args);
  };
  c.run = [handler](Invocation& inv) {
    // Discovery alone reports the last greeting's outcome.
    const bool ok = handler == nullptr ? inv.panel->m_link.linkOk != 0 : (inv.panel->*handler)();
    if (inv.json) {
      inv.out << PanelJson(*inv.panel, ok).dump(2) << '\n';
    } else {
      inv.out << inv.panel->m_info << '\n';
      if (handler == nullptr) {
        inv.out << "boards:";
        for (const std::string& b : inv.panel->m_boardSelector) inv.out << ' ' << b;
        inv.out << "\nversion: " << inv.panel->m_versionText << "\nUnLock89: " << inv.panel->m_unlock89
                << "\nMezPrsnt: " << inv.panel->m_mezPresent << '\n';
      }
    }
    return ok;
  };
  return c;
}

const std::map<std::string, Command>& Commands() {
  using P = app::ControlPanel;
  static const std::map<std::string, Command> commands = [] {
    std::map<std::string, Command> c;
    c["discover"] = PanelCommand(0, nullptr);
    c["reset"] = PanelCommand(0, &P::OnResetMcu);
    c["hold-reset"] = PanelCommand(0, &P::OnStuckRst0);
    c["ack"] = PanelCommand(0, &P::OnGetAck);
    c["unlock"] = PanelCommand(0, &P::OnUnLock89);
    c["getver"] = PanelCommand(0, &P::OnGetVer);
    c["mez"] = PanelCommand(0, &P::OnGetMezSt);
    c["testa1"] = PanelCommand(0, &P::OnTestA1);
    c["leds"] = PanelCommand(2, &P::OnSetBrdMzn, [](P& p, const std::vector<std::string>& a) {
      p.m_ledGreen = ParseLed(a[0]);
      p.m_ledRed = ParseLed(a[1]);
    });
    c["att"] = PanelCommand(2, &P::OnSetAttSC, [](P& p, const std::vector<std::string>& a) {
      const std::uint32_t channel = ParseUnsigned(a[0], "CHANNEL");
      if (channel >= static_cast<std::uint32_t>(app::kAttChannels)) throw UsageError("CHANNEL: must be 0 to 7");
      p.m_attChannel = static_cast<std::int32_t>(channel);
      p.m_attValue = ParseUnsigned(a[1], "VALUE");
    });
    c["send"] = PanelCommand(2, &P::OnSendCmd, [](P& p, const std::vector<std::string>& a) {
      p.m_cmdText = a[0];
      p.m_dataText = a[1];
    });
    c["loop"] = PanelCommand(1, &P::OnSpiStart, [](P& p, const std::vector<std::string>& a) {
      p.m_packetLen = ParseUnsigned(a[0], "LENGTH");
    });
    AddProgrammerCommands(c);
    AddAudioCommands(c);
    return c;
  }();
  return commands;
}

struct Options {
  std::optional<std::filesystem::path> sim;
  std::optional<std::filesystem::path> wire;
  std::uint32_t board = 0;
  bool json = false;
  bool help = false;
  std::string command;
  std::vector<std::string> rest;  // the command's arguments and flags
};

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  std::size_t i = 0;
  auto value = [&](const std::string& flag) -> const std::string& {
    if (i + 1 >= args.size()) throw UsageError(flag + " needs a value");
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sim") {
      o.sim = PathArgument(value(a));
    } else if (a == "--wire") {
      o.wire = PathArgument(value(a));
    } else if (a == "--board") {
      o.board = ParseUnsigned(value(a), "--board");
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a.rfind("--", 0) == 0) {
      throw UsageError("unknown option " + a);
    } else {
      break;
    }
  }
  if (o.help) return o;
  if (i >= args.size()) throw UsageError("no command given");
  o.command = args[i];
  o.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  return o;
}

// Splits a command's arguments into positional ones and its own flags.
void SplitArguments(const std::string& name, const Command& command, const std::vector<std::string>& rest,
                    Invocation& inv) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (a.rfind("--", 0) != 0) {
      inv.args.push_back(a);
      continue;
    }
    const auto flag = command.flags.find(a);
    if (flag == command.flags.end()) throw UsageError(name + ": unknown option " + a);
    if (flag->second) {
      if (i + 1 >= rest.size()) throw UsageError(a + " needs a value");
      inv.flags[a] = rest[++i];
    } else {
      inv.flags[a] = "";
    }
  }
  if (inv.args.size() != command.args) {
    throw UsageError(name + " takes " + std::to_string(command.args) + " argument(s)");
  }
}

}  // namespace

std::uint32_t ParseUnsigned(const std::string& text, const char* what) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  if (text.empty() || r.ec != std::errc() || r.ptr != end) {
    throw UsageError(std::string(what) + ": " + app::text::kEnterPositiveInteger);
  }
  return value;
}

std::filesystem::path PathArgument(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

namespace {

// One run; on `kept` when given, else on the board the options describe.
int Run(const std::vector<std::string>& args, sdk::CaptureSdk* kept, std::ostream& out, std::ostream& err) {
  Invocation inv{{}, {}, false, nullptr, out, err};
  const Command* command = nullptr;
  Options options;
  auto usage = [&](const std::exception& e) {
    err << "vexlo-cli: " << e.what() << "\n(vexlo-cli --help lists the commands)\n";
    return kExitUsage;
  };
  try {
    options = ParseOptions(args);
    if (options.help) {
      out << kUsage;
      return kExitOk;
    }
    if (kept != nullptr && (options.sim || options.wire)) {
      throw UsageError("--sim and --wire start a board of their own; this run has one already");
    }
    const auto it = Commands().find(options.command);
    if (it == Commands().end()) throw UsageError("unknown command " + options.command);
    command = &it->second;
    SplitArguments(options.command, *command, options.rest, inv);
    inv.json = options.json;
  } catch (const UsageError& e) {
    return usage(e);
  }

  if (!command->needsBoard) {
    try {
      return command->run(inv) ? kExitOk : kExitFailed;
    } catch (const UsageError& e) {
      return usage(e);
    }
  }

  app::Backend backend;
  if (kept == nullptr) {
    try {
      backend = app::OpenBackend({options.sim, options.wire, options.board});
    } catch (const std::exception& e) {
      err << "vexlo-cli: " << e.what() << '\n';
      return kExitUsage;
    }
  }

  HeadlessView view(err);
  app::ControlPanel panel(kept != nullptr ? *kept : *backend.sdk, view, platform::CounterFrequency());
  inv.panel = &panel;
  try {
    if (command->prepare) command->prepare(inv);
  } catch (const UsageError& e) {
    return usage(e);
  }
  panel.OnInitDialog();
  if (view.Cancelled()) return kExitFailed;  // the fatal message is already on stderr

  int status = kExitUsage;
  if (options.board >= static_cast<std::uint32_t>(panel.m_deviceCount)) {
    err << "vexlo-cli: --board " << options.board << ": no such board (found " << panel.m_deviceCount
        << " devices)\n";
  } else {
    panel.m_boardIndex = static_cast<std::int32_t>(options.board);
    // Some arguments can only be checked against what the board has.
    try {
      status = command->run(inv) ? kExitOk : kExitFailed;
    } catch (const UsageError& e) {
      status = usage(e);
    }
  }
  panel.OnCancel();
  return status;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return Run(args, nullptr, out, err);
}

int RunCli(const std::vector<std::string>& args, sdk::CaptureSdk& board, std::ostream& out, std::ostream& err) {
  return Run(args, &board, out, err);
}

}  // namespace vexlo::cli
