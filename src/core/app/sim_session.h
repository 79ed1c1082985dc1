#pragma once
// The simulated board as both front ends start it: settings from an optional
// scenario file, and an optional wire recording of one device's link lines.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/sim/sim_board.h"
#include "core/sim/vcd_recorder.h"

namespace vexlo::app {

struct SimSession {
  // The recorder outlives nothing it observes: the board goes first.
  std::unique_ptr<sim::VcdRecorder> recorder;
  std::unique_ptr<sim::SimBoard> board;
};

// Throws sim::ScenarioError for an unusable scenario and std::runtime_error
// for a recording that cannot be made, each with a message for the user.
SimSession StartSimSession(const std::optional<std::filesystem::path>& scenario,
                           const std::optional<std::filesystem::path>& wireFile,
                           std::size_t wireDevice);

}  // namespace vexlo::app
