// The control panel's commands: each presses one button of the main window
// and prints its info text, or the fields.

#include "cli/panel_commands.h"

#include <algorithm>
#include <cctype>

#include "cli/cli_internal.h"
#include "core/app/panel_texts.h"

namespace vexlo::cli {

namespace {

using P = app::ControlPanel;

// Tries each index with its name and its digit: "2" gives 2, and a name gives its place in
// kLedStates. The digit is compared as text, so "02" is refused.
std::int32_t ParseLed(const std::string& text) {
  for (int i = 0; i < 4; ++i) {
    const std::string name = app::text::kLedStates[i];
    // The form of std::equal with both ends also compares the lengths, so a mere beginning of a
    // name does not match and neither string is read past its end. The casts matter because
    // std::tolower is undefined for negative char values.
    const bool same = std::equal(name.begin(), name.end(), text.begin(), text.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (same || text == std::to_string(i)) return i;
  }
  throw UsageError("LED state '" + text + "': use Off, SlowBL, FastB, On or 0-3");
}

// The outcome is passed in because it comes from the handler's return value, not from a field.
nlohmann::json PanelJson(const app::ControlPanelFields& f, bool ok) {
  return {
      {"info", f.info},               {"boards", f.boardSelector},  {"boardIndex", f.boardIndex},
      {"versionText", f.versionText}, {"statusText", f.statusText}, {"unlock89", f.unlock89},
      {"mezPresent", f.mezPresent},   {"ledGreen", f.ledGreen},     {"ledRed", f.ledRed},
      {"attChannel", f.attChannel},   {"attValue", f.attValue},     {"cmdText", f.cmdText},
      {"dataText", f.dataText},       {"packetLen", f.packetLen},   {"ok", ok},
  };
}

// Presses the button (none: discovery alone) with the fields set by `fill`,
// and prints the info text or the fields.
BoundCommand PressButton(bool (P::*handler)(), std::function<void(P&)> fill = {}) {
  BoundCommand bound;
  // Left empty for a button without fields. Calling an empty std::function throws, so whoever runs
  // the command has to test it first.
  bound.beforeDiscovery = std::move(fill);
  // Uses inv.panel without a test, so a row built on this must have needsBoard set. The fields are
  // read after the handler has run and show what it left there.
  bound.run = [handler](Invocation& inv) {
    // Discovery alone reports the last greeting's outcome.
    const bool ok = handler == nullptr ? inv.panel->Link().linkOk != 0 : (inv.panel->*handler)();
    if (inv.json) {
      inv.out << PanelJson(inv.panel->Fields(), ok).dump(2) << '\n';
    } else {
      const app::ControlPanelFields& f = inv.panel->Fields();
      inv.out << f.info << '\n';
      // The text form prints these fields for discovery only; after a button press the info text
      // is the whole output, and the other fields need --json.
      if (handler == nullptr) {
        inv.out << "boards:";
        for (const std::string& b : f.boardSelector) inv.out << ' ' << b;
        inv.out << "\nversion: " << f.versionText << "\nUnLock89: " << f.unlock89 << "\nMezPrsnt: " << f.mezPresent
                << '\n';
      }
    }
    return ok;
  };
  return bound;
}

// A button without fields.
std::function<BoundCommand(const Arguments&)> Button(bool (P::*handler)()) {
  // The row's parse function: it ignores the arguments and only carries the handler along until
  // the command is run.
  return [handler](const Arguments&) { return PressButton(handler); };
}

// Both words are parsed here and not in the lambda, so a bad one throws UsageError before the
// board is touched. The indexes rely on the row's two positional arguments being present.
BoundCommand Leds(const Arguments& a) {
  const std::int32_t green = ParseLed(a.args[0]);
  const std::int32_t red = ParseLed(a.args[1]);
  return PressButton(&P::OnSetBrdMzn, [green, red](P& p) {
    p.Fields().ledGreen = green;
    p.Fields().ledRed = red;
  });
}

BoundCommand Att(const Arguments& a) {
  const std::uint32_t channel = ParseUnsigned(a.args[0], "CHANNEL");
  // The value is unsigned, so the upper end is all that needs a test, and the later cast to the
  // signed field cannot change it.
  if (channel >= static_cast<std::uint32_t>(app::kAttChannels)) throw UsageError("CHANNEL: must be 0 to 7");
  const std::uint32_t value = ParseUnsigned(a.args[1], "VALUE");
  return PressButton(&P::OnSetAttSC, [channel, value](P& p) {
    p.Fields().attChannel = static_cast<std::int32_t>(channel);
    p.Fields().attValue = value;
  });
}

BoundCommand Send(const Arguments& a) {
  // The strings are copied into the lambda, which may run after the Arguments are gone. They stay
  // text, as if typed into the panel, so malformed hex raises no UsageError here.
  return PressButton(&P::OnSendCmd, [cmd = a.args[0], data = a.args[1]](P& p) {
    p.Fields().cmdText = cmd;
    p.Fields().dataText = data;
  });
}

BoundCommand Loop(const Arguments& a) {
  const std::uint32_t length = ParseUnsigned(a.args[0], "LENGTH");
  return PressButton(&P::OnSpiStart, [length](P& p) { p.Fields().packetLen = length; });
}

}  // namespace

// Each row's positional names must match the indexes its parse function reads: Att takes args[0]
// and args[1], so its row lists CHANNEL and VALUE. The last member, measures, is left out and
// stays false, so these commands count as operations and not as measurements.
void AddPanelCommands(std::vector<Command>& commands) {
  constexpr Group g = Group::kPanel;
  commands.insert(
      commands.end(),
      {
          {"discover", g, "discover", {"start-up only: info text, boards, version, check boxes"}, {}, {}, true,
           Button(nullptr)},
          {"reset", g, "reset", {"pulse the MCU reset line (ResetMCU)"}, {}, {}, true, Button(&P::OnResetMcu)},
          {"hold-reset", g, "hold-reset", {"hold the MCU in reset (StuckRst0)"}, {}, {}, true,
           Button(&P::OnStuckRst0)},
          {"ack", g, "ack", {"read the acknowledge line (GetACK)"}, {}, {}, true, Button(&P::OnGetAck)},
          {"leds", g, "leds GREEN RED", {"set the board LEDs: Off, SlowBL, FastB, On or 0-3 (SetBrdMzn)"},
           {"GREEN", "RED"}, {}, true, Leds},
          {"unlock", g, "unlock", {"send the unlock command (UnLock89)"}, {}, {}, true, Button(&P::OnUnLock89)},
          {"getver", g, "getver", {"read the MCU version (GetVer)"}, {}, {}, true, Button(&P::OnGetVer)},
          {"mez", g, "mez", {"read the mezzanine status (GetMezSt)"}, {}, {}, true, Button(&P::OnGetMezSt)},
          {"testa1", g, "testa1", {"read the test byte (TestA1)"}, {}, {}, true, Button(&P::OnTestA1)},
          {"att", g, "att CHANNEL VALUE", {"set one channel's attenuation, channel 0-7 (SetAttSC)"},
           {"CHANNEL", "VALUE"}, {}, true, Att},
          {"send", g, "send CMD DATA", {"send any command, both in hex as typed in the panel (SendCmd)"},
           {"CMD", "DATA"}, {}, true, Send},
          {"loop", g, "loop LENGTH", {"loop test of the link with LENGTH bytes (SPI start)"}, {"LENGTH"}, {}, true,
           Loop},
      });
}

}  // namespace vexlo::cli
