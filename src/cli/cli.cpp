#include "cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/control_panel.h"
#include "app/panel_texts.h"
#include "app/sim_session.h"
#include "platform/clock.h"

namespace vexlo::cli {

namespace {

constexpr const char* kUsage =
    "usage: vexlo-cli [--sim FILE] [--wire FILE.vcd] [--board N] [--json] COMMAND [ARGS]\n"
    "\n"
    "Starts the board as the vexlo window does (SDK open, discovery, MCU greetings),\n"
    "runs one operation on the selected board and prints the panel's info text.\n"
    "\n"
    "options:\n"
    "  --sim FILE       simulated board described by a JSON scenario file\n"
    "  --wire FILE.vcd  record the selected board's link lines as a VCD waveform\n"
    "  --board N        device to talk to (Board N), default 0\n"
    "  --json           print the panel's fields as one JSON object\n"
    "  --help           this text\n"
    "\n"
    "commands:\n"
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
    "exit status: 0 success, 1 the operation failed, 2 usage or scenario error\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The panel has no window here: fields are set directly, messages go to
// the error stream.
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

std::uint32_t ParseUnsigned(const std::string& text, const char* what) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value);
  if (text.empty() || r.ec != std::errc() || r.ptr != end) {
    throw UsageError(std::string(what) + ": " + app::text::kEnterPositiveInteger);
  }
  return value;
}

std::int32_t ParseLed(const std::string& text) {
  for (int i = 0; i < 4; ++i) {
    std::string name = app::text::kLedStates[i];
    const bool same = std::equal(name.begin(), name.end(), text.begin(), text.end(),
                                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                             std::tolower(static_cast<unsigned char>(b)); });
    if (same || text == std::to_string(i)) return i;
  }
  throw UsageError("LED state '" + text + "': use Off, SlowBL, FastB, On or 0-3");
}

struct Command {
  std::size_t args;
  // Sets the panel's fields from the arguments; runs before anything starts,
  // so that a bad argument changes nothing.
  std::function<void(app::ControlPanel&, const std::vector<std::string>&)> fill;
  std::function<bool(app::ControlPanel&)> run;
};

const std::map<std::string, Command>& Commands() {
  using P = app::ControlPanel;
  auto none = [](P&, const std::vector<std::string>&) {};
  static const std::map<std::string, Command> commands = {
      {"discover", {0, none, [](P& p) { return p.m_link.linkOk != 0; }}},
      {"reset", {0, none, &P::OnResetMcu}},
      {"hold-reset", {0, none, &P::OnStuckRst0}},
      {"ack", {0, none, &P::OnGetAck}},
      {"leds",
       {2,
        [](P& p, const std::vector<std::string>& a) {
          p.m_ledGreen = ParseLed(a[0]);
          p.m_ledRed = ParseLed(a[1]);
        },
        &P::OnSetBrdMzn}},
      {"unlock", {0, none, &P::OnUnLock89}},
      {"getver", {0, none, &P::OnGetVer}},
      {"mez", {0, none, &P::OnGetMezSt}},
      {"testa1", {0, none, &P::OnTestA1}},
      {"att",
       {2,
        [](P& p, const std::vector<std::string>& a) {
          const std::uint32_t channel = ParseUnsigned(a[0], "CHANNEL");
          if (channel >= static_cast<std::uint32_t>(app::kAttChannels)) {
            throw UsageError("CHANNEL: must be 0 to 7");
          }
          p.m_attChannel = static_cast<std::int32_t>(channel);
          p.m_attValue = ParseUnsigned(a[1], "VALUE");
        },
        &P::OnSetAttSC}},
      {"send",
       {2,
        [](P& p, const std::vector<std::string>& a) {
          p.m_cmdText = a[0];
          p.m_dataText = a[1];
        },
        &P::OnSendCmd}},
      {"loop",
       {1, [](P& p, const std::vector<std::string>& a) { p.m_packetLen = ParseUnsigned(a[0], "LENGTH"); },
        &P::OnSpiStart}},
  };
  return commands;
}

nlohmann::json PanelJson(const app::ControlPanel& p, bool ok) {
  return {
      {"info", p.m_info},
      {"boards", p.m_boardSelector},
      {"boardIndex", p.m_boardIndex},
      {"versionText", p.m_versionText},
      {"statusText", p.m_statusText},
      {"unlock89", p.m_unlock89},
      {"mezPresent", p.m_mezPresent},
      {"ledGreen", p.m_ledGreen},
      {"ledRed", p.m_ledRed},
      {"attChannel", p.m_attChannel},
      {"attValue", p.m_attValue},
      {"cmdText", p.m_cmdText},
      {"dataText", p.m_dataText},
      {"packetLen", p.m_packetLen},
      {"ok", ok},
  };
}

struct Options {
  std::optional<std::filesystem::path> sim;
  std::optional<std::filesystem::path> wire;
  std::uint32_t board = 0;
  bool json = false;
  bool help = false;
  std::string command;
  std::vector<std::string> args;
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
      o.sim = value(a);
    } else if (a == "--wire") {
      o.wire = value(a);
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
  o.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  return o;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options options;
  const Command* command = nullptr;
  HeadlessView view(err);
  try {
    options = ParseOptions(args);
    if (options.help) {
      out << kUsage;
      return kExitOk;
    }
    const auto it = Commands().find(options.command);
    if (it == Commands().end()) throw UsageError("unknown command " + options.command);
    command = &it->second;
    if (options.args.size() != command->args) {
      throw UsageError(options.command + " takes " + std::to_string(command->args) + " argument(s)");
    }
  } catch (const UsageError& e) {
    err << "vexlo-cli: " << e.what() << "\n(vexlo-cli --help lists the commands)\n";
    return kExitUsage;
  }

  app::SimSession session;
  try {
    session = app::StartSimSession(options.sim, options.wire, options.board);
  } catch (const std::exception& e) {
    err << "vexlo-cli: " << e.what() << '\n';
    return kExitUsage;
  }

  app::ControlPanel panel(*session.board, view, platform::CounterFrequency());
  try {
    command->fill(panel, options.args);
  } catch (const UsageError& e) {
    err << "vexlo-cli: " << e.what() << '\n';
    return kExitUsage;
  }
  panel.OnInitDialog();
  if (view.Cancelled()) return kExitFailed;  // the fatal message is already on stderr

  int status = kExitOk;
  if (options.board >= static_cast<std::uint32_t>(panel.m_deviceCount)) {
    err << "vexlo-cli: --board " << options.board << ": no such board (found " << panel.m_deviceCount
        << " devices)\n";
    status = kExitUsage;
  } else {
    panel.m_boardIndex = static_cast<std::int32_t>(options.board);
    const bool ok = command->run(panel);
    if (options.json) {
      out << PanelJson(panel, ok).dump(2) << '\n';
    } else {
      out << panel.m_info << '\n';
      if (options.command == "discover") {
        out << "boards:";
        for (const std::string& b : panel.m_boardSelector) out << ' ' << b;
        out << "\nversion: " << panel.m_versionText << "\nUnLock89: " << panel.m_unlock89
            << "\nMezPrsnt: " << panel.m_mezPresent << '\n';
      }
    }
    status = ok ? kExitOk : kExitFailed;
  }
  panel.OnCancel();
  return status;
}

}  // namespace vexlo::cli
