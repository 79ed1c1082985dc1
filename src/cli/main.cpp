/*
 * Raises the process priority, then returns RunCli's result as the exit status.
 */
#include <iostream>

#include "cli/cli.h"
#include "core/platform/priority.h"

int main(int argc, char** argv) {
  vexlo::platform::RaiseProcessPriority();
  return vexlo::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
