/*
 * Builds the board first, from the scenario or from default settings, then attaches a recorder to
 * one device if a wire file is given. The session returned owns both objects.
 */
#include "core/app/sim_session.h"

#include <stdexcept>
#include <string>

#include "core/sim/sim_scenario.h"

namespace vexlo::app {

SimSession StartSimSession(const std::optional<std::filesystem::path>& scenario,
                           const std::optional<std::filesystem::path>& wireFile,
                           std::size_t wireDevice) {
  SimSession session;
  session.board = std::make_unique<sim::SimBoard>(scenario ? sim::LoadScenario(*scenario)
                                                           : sim::BoardSettings{});
  if (wireFile) {
    // Device numbers start at 0: with 2 devices, 0 and 1 pass and 2 throws, before a recorder is
    // constructed.
    if (wireDevice >= session.board->DeviceCount()) {
      throw std::runtime_error("--wire: board " + std::to_string(wireDevice) +
                               " is not present; the board has " +
                               std::to_string(session.board->DeviceCount()) + " devices");
    }
    session.recorder = std::make_unique<sim::VcdRecorder>(*wireFile);
    // The board gets a plain pointer; moving the session leaves the recorder at the same address.
    session.board->SetLineObserver(wireDevice, session.recorder.get());
  }
  return session;
}

}  // namespace vexlo::app
