#include "core/app/backend.h"

#include <array>
#include <stdexcept>

#include "core/app/panel_texts.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_scenario.h"
#include "core/sim/vcd_recorder.h"

namespace vexlo::app {

namespace {

// The simulated board: settings from the scenario file, and the link lines
// of one device recorded when asked.
Backend OpenSimulatedBoard(const BackendOptions& options) {
  auto board = std::make_unique<sim::SimBoard>(options.scenario ? sim::LoadScenario(*options.scenario)
                                                                : sim::BoardSettings{});
  Backend backend;
  backend.devices = board->DeviceCount();
  if (options.wireFile) {
    if (options.board >= board->DeviceCount()) {
      throw std::runtime_error("--wire: board " + std::to_string(options.board) +
                               " is not present; the board has " + std::to_string(board->DeviceCount()) +
                               " devices");
    }
    auto recorder = std::make_shared<sim::VcdRecorder>(*options.wireFile);
    board->SetLineObserver(options.board, recorder.get());
    backend.observers = std::move(recorder);
  }
  backend.sdk = std::move(board);
  backend.captionSuffix = text::kSimulatedSuffix;
  return backend;
}

// Without hardware options every run is on the simulated board.
bool Always(const BackendOptions&) { return true; }

constexpr std::array kRegistry{
    BackendRow{"simulated board", Always, OpenSimulatedBoard},
};

}  // namespace

std::span<const BackendRow> BackendRegistry() { return kRegistry; }

Backend OpenBackend(const BackendOptions& options) {
  for (const BackendRow& row : kRegistry) {
    if (row.chosen(options)) return row.open(options);
  }
  throw std::runtime_error("no back end fits the options");
}

}  // namespace vexlo::app
