#pragma once
// vexlo-cli: the control panel without a window, for scripts and the
// production line. Every run does the start-up discovery first, then one
// operation, and prints the info text the panel would show.

#include <ostream>
#include <string>
#include <vector>

#include "core/sdk/capture_sdk.h"

namespace vexlo::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the operation reported a failure, or start-up was fatal
inline constexpr int kExitUsage = 2;   // bad arguments or an unusable scenario file
// A measurement (analyze, analyze-file, record) that could not be made or
// decided: a file that cannot be read, a capture that failed or brought
// nothing, a missing device, lost audio, a limit past a figure's floor.
inline constexpr int kExitNotMeasured = 3;

// args excludes the program name.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The same on a board the caller keeps, so that one run sees what an earlier
// one set, as on a powered board; --sim and --wire are refused.
int RunCli(const std::vector<std::string>& args, sdk::CaptureSdk& board, std::ostream& out, std::ostream& err);

}  // namespace vexlo::cli
