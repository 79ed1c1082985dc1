#pragma once
// Runs the CLI in-process and keeps what it printed.

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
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
  if (!named) args.insert(args.begin(), "--sim");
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
