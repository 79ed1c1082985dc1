#pragma once
// Pieces shared by the CLI's command files: the command table's row, the
// arguments as split from the command line, and the run's streams.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/control_panel.h"

namespace vexlo::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::uint32_t ParseUnsigned(const std::string& text, const char* what);

// A file named on the command line, taken as UTF-8 whatever the locale.
std::filesystem::path PathArgument(const std::string& text);
// A path as UTF-8 text, for output.
std::string PathText(const std::filesystem::path& path);

// A command's arguments as given: positional ones, and its own flags
// ("--bin" -> "OUT", "--verify" -> "").
struct Arguments {
  std::vector<std::string> args;
  std::map<std::string, std::string> flags;

  bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
  const std::string* Flag(const std::string& flag) const {
    const auto it = flags.find(flag);
    return it == flags.end() ? nullptr : &it->second;
  }
};

// One run of a command: the started panel (for commands that need the
// board) and the streams.
struct Invocation {
  bool json = false;
  app::ControlPanel* panel = nullptr;
  std::ostream& out;
  std::ostream& err;
  // Set by a measurement whose run returns false because it could not be
  // made or decided (kExitNotMeasured), not because the board failed.
  bool notMeasured = false;
};

// A command with its arguments parsed into typed values.
struct BoundCommand {
  // Sets the panel's fields before discovery, as typed into the window.
  std::function<void(app::ControlPanel&)> beforeDiscovery;
  std::function<bool(Invocation&)> run;  // true when the operation succeeded
};

// What a file named on the command line is to the command: read, or
// written. No output may be an input or another output (compared as files,
// not names): a command that would overwrite what it reads is refused.
enum class FileRole { kNone, kInput, kOutput };

struct FlagRow {
  const char* name;   // "--bin"
  const char* value;  // what it takes ("OUT"), or nullptr for none
  FileRole role = FileRole::kNone;
};

enum class Group { kPanel, kFirmware, kAudio };

// One row of the command table: what the usage text says of the command,
// what it takes, and how it runs.
struct Command {
  const char* name;
  Group group;
  const char* synopsis;             // "leds GREEN RED"
  std::vector<const char*> help;    // the usage text's lines for it
  std::vector<const char*> args;    // positional arguments
  std::vector<FlagRow> flags;       // the command's own flags
  bool needsBoard = true;           // discovery runs first, as in the window
  // Parses the arguments once; a bad one (UsageError) stops the run before
  // the board is touched. Arguments that can only be checked against what
  // the board has are checked when the command runs.
  std::function<BoundCommand(const Arguments&)> parse;
  // A measurement: a board or library that cannot be reached is a station
  // error (kExitNotMeasured), not a failed operation.
  bool measures = false;
  // What each positional argument is, in order (none listed: no files).
  std::vector<FileRole> argRoles = {};
};

// The table, in the usage text's order.
const std::vector<Command>& Commands();
std::string UsageText();

// The options before the command, in the usage text's order.
struct OptionRow {
  const char* synopsis;           // "--board N"
  std::vector<const char*> help;  // the usage text's lines for it
  bool inUsageLine;               // shown in the "usage:" line
};
const std::vector<OptionRow>& GlobalOptions();

// The groups the usage text lists the commands in, in its order.
struct GroupRow {
  Group group;
  const char* heading;  // "firmware:"
  std::size_t column;   // where the usage text's help texts start
};
const std::vector<GroupRow>& Groups();

// The usage text's paragraphs before the options and after the commands;
// the manual page says the same.
inline constexpr const char* kUsageIntro =
    "Starts the board as the vexlo window does (SDK open, discovery, MCU greetings),\n"
    "runs one operation on the selected board and prints the info text it shows.\n";
inline constexpr const char* kExitStatusText =
    "exit status: 0 success, 1 the operation failed (analyze: a limit failed),\n"
    "2 usage, scenario or limits file error, 3 analyze, analyze-file or record could\n"
    "not measure or decide (an unreadable file, a failed or empty capture, a missing\n"
    "device, lost audio, a limit past a figure's floor)\n";

// Each area's rows.
void AddPanelCommands(std::vector<Command>& commands);
void AddProgrammerCommands(std::vector<Command>& commands);
void AddAudioSetupCommands(std::vector<Command>& commands);
void AddCaptureCommands(std::vector<Command>& commands);
void AddRecordCommands(std::vector<Command>& commands);
void AddAnalyzeCommands(std::vector<Command>& commands);

}  // namespace vexlo::cli
