#pragma once
// Pieces shared by the CLI's command files.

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

// One run of a command: its positional arguments and flags, the started
// panel (for commands that need the board) and the streams.
struct Invocation {
  std::vector<std::string> args;
  std::map<std::string, std::string> flags;  // "--bin" -> "OUT", "--verify" -> ""
  bool json = false;
  app::ControlPanel* panel = nullptr;
  std::ostream& out;
  std::ostream& err;
};

struct Command {
  std::size_t args;                    // positional arguments
  std::map<std::string, bool> flags;   // the command's own flags; true when one takes a value
  bool needsBoard = true;              // discovery runs first, as in the window
  // Applies the arguments to the panel before discovery, so that a bad
  // argument (UsageError) stops the run before the board is touched.
  std::function<void(Invocation&)> prepare;
  std::function<bool(Invocation&)> run;  // true when the operation succeeded
};

// The firmware commands: hex, prog-info, compare, program.
void AddProgrammerCommands(std::map<std::string, Command>& commands);

// The audio window's commands: channels, set-params, gain, mic, att-set, capture, test-all.
void AddAudioCommands(std::map<std::string, Command>& commands);

}  // namespace vexlo::cli
