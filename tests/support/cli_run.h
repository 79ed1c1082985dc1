#pragma once
// Runs the CLI in-process and keeps what it printed.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_internal.h"
#include "core/sim/sim_board.h"

namespace vexlo::testing {

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// A run as from the command line, on a board of its own. The runs are on
// the simulated board everywhere: on Windows, where the vendor's library is
// the default, --sim is added unless the run names its board itself.
inline CliRun Cli(std::vector<std::string> args) {
#ifdef _WIN32
  bool named = false;
  for (const std::string& a : args) named |= a == "--sim" || a == "--sdk" || a == "--sdk-abi";
  // --sim would take a first word that is neither an option nor a command
  // for its scenario file; such a run is a usage error, found before any
  // board opens, so it goes as it is.
  const bool unknownCommand = !args.empty() && args[0].rfind("-", 0) != 0 &&
                              std::none_of(cli::Commands().begin(), cli::Commands().end(),
                                           [&](const cli::Command& c) { return args[0] == c.name; });
  if (!named && !unknownCommand) args.insert(args.begin(), "--sim");
#endif
  std::ostringstream out, err;
  const int status = cli::RunCli(args, out, err);
  return {status, out.str(), err.str()};
}

// A run on a board the test keeps, so that it sees what the run changed.
inline CliRun Cli(sim::SimBoard& board, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = cli::RunCli(args, board, out, err);
  return {status, out.str(), err.str()};
}

// A scenario file of the repository.
inline std::string Scenario(const char* name) { return std::string(VEXLO_SCENARIOS) + "/" + name; }

}  // namespace vexlo::testing
