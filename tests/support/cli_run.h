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

// A run as from the command line, on a board of its own.
inline CliRun Cli(const std::vector<std::string>& args) {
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
