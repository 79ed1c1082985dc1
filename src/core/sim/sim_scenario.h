#pragma once
// Scenario files: JSON that sets the simulated board's settings, so that a
// demo or a script can pick a board without recompiling.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/sim/sim_settings.h"

namespace vexlo::sim {

// A scenario that cannot be used. what() names the file, the key and the
// problem, e.g. "s.json: devices[1].mcu.ack: must be 0 or 1".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses scenario text; `name` is used in messages only, `folder` is where
// relative paths in the scenario start.
BoardSettings ParseScenario(const std::string& text, const std::string& name,
                            const std::filesystem::path& folder = {});

// Reads and parses a scenario file.
BoardSettings LoadScenario(const std::filesystem::path& file);

}  // namespace vexlo::sim
