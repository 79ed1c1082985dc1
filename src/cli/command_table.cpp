// The command table and the usage text made from it.

#include <string>
#include <vector>

#include "cli/cli_internal.h"

namespace vexlo::cli {

namespace {

// Column where the help of the global options starts; the command groups bring their own columns
// in Groups().
constexpr std::size_t kOptionColumn = 19;

// "  SYNOPSIS   help", the help's further lines under its first; a synopsis
// too long for the column gets a line of its own.
void AppendEntry(std::string& text, const std::string& synopsis, const std::vector<const char*>& help,
                 std::size_t column) {
  std::string line = "  " + synopsis;
  // Synopsis and help need two spaces between them. With column 19, "  --wire FILE.vcd" is 17
  // characters and just fits, while "  --sdk-abi cdecl|stdcall" is 25 and goes on its own line.
  if (line.size() + 2 > column) {
    text += line + "\n";
    line.clear();
  }
  for (const char* h : help) {
    // Pads the synopsis on the first pass and an empty line on later ones; the test above keeps it
    // from cutting a synopsis short. A short synopsis is written only together with a help line,
    // so a row needs at least one.
    line.resize(column, ' ');
    text += line + h + "\n";
    line.clear();
  }
}

}  // namespace

const std::vector<GroupRow>& Groups() {
  static const std::vector<GroupRow> groups = {
      {Group::kPanel, "control panel:", 24},
      {Group::kFirmware, "firmware:", 28},
      {Group::kAudio, "audio (CH is a channel of the audio window's list: 0 for Chan0):", 28},
  };
  return groups;
}

const std::vector<OptionRow>& GlobalOptions() {
  static const std::vector<OptionRow> options = {
      {"--sim [FILE]",
       {"the simulated board, set by a JSON scenario file when one",
        "follows (a command's name after --sim is the command); the",
        "default except on Windows"},
       true},
      {"--sdk PATH",
       {"Windows: the capture SDK library to load instead of the",
        "TW68XX.DLL beside the program (the default board on Windows)"},
       true},
      {"--sdk-abi cdecl|stdcall",
       {"Windows: the SDK library's calling convention on 32-bit x86",
        "(default stdcall; 64-bit Windows has one convention only)"},
       true},
      {"--wire FILE.vcd", {"record the selected board's link lines as a VCD waveform"}, true},
      {"--board N", {"device to talk to (Board N), default 0"}, true},
      {"--json", {"print the fields as one JSON object, with \"ok\""}, true},
      {"--help", {"this text"}, false},
      {"--version", {"the program's version and the commit it was built from"}, false},
  };
  return options;
}

const std::vector<Command>& Commands() {
  // Built on the first call and kept, so references to rows stay valid for the rest of the run.
  // The order of these calls is the order of the commands within a group.
  static const std::vector<Command> commands = [] {
    std::vector<Command> c;
    AddPanelCommands(c);
    AddProgrammerCommands(c);
    AddAudioSetupCommands(c);
    AddCaptureCommands(c);
    AddRecordCommands(c);
    AddAnalyzeCommands(c);
    return c;
  }();
  return commands;
}

std::string UsageText() {
  std::string text = "usage: vexlo-cli";
  for (const OptionRow& o : GlobalOptions()) {
    if (o.inUsageLine) text += std::string(" [") + o.synopsis + "]";
  }
  text += " COMMAND [ARGS]\n\n";
  text += kUsageIntro;
  text += "\noptions:\n";
  for (const OptionRow& o : GlobalOptions()) AppendEntry(text, o.synopsis, o.help, kOptionColumn);
  for (const GroupRow& g : Groups()) {
    text += std::string("\n") + g.heading + "\n";
    // Goes through the whole table once per group, so rows of one group may be added in several
    // places. A command whose group has no row in Groups() would not be listed.
    for (const Command& c : Commands()) {
      if (c.group == g.group) AppendEntry(text, c.synopsis, c.help, g.column);
    }
  }
  text += "\n";
  text += kExitStatusText;
  return text;
}

}  // namespace vexlo::cli
