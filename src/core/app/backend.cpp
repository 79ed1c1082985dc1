/*
 * Turns the start-up options into an opened SDK: it checks them for conflicts, then walks a table
 * of back ends and lets the first matching row do the opening. Each row pairs a predicate with an
 * opener, and the last row accepts any options, so the order of the rows decides which back end
 * wins. The check runs before any opener, so an opener called this way can rely on a valid calling
 * convention and on options that fit together.
 */
#include "core/app/backend.h"

#include <array>
#include <stdexcept>
#include <string>

#include "core/app/panel_texts.h"
#include "core/sdk/dll/dll_capture_sdk.h"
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
    // Devices count from 0, so with two devices 0 and 1 pass and 2 throws. The test comes before
    // the recorder is built, so a wrong number never gets as far as the wire file.
    if (options.board >= board->DeviceCount()) {
      throw std::runtime_error("--wire: board " + std::to_string(options.board) +
                               " is not present; the board has " + std::to_string(board->DeviceCount()) +
                               " devices");
    }
    auto recorder = std::make_shared<sim::VcdRecorder>(*options.wireFile);
    // The board receives a bare pointer, so the recorder must outlive it; moving the shared_ptr
    // into the backend afterwards leaves the object at the same address.
    board->SetLineObserver(options.board, recorder.get());
    backend.observers = std::move(recorder);
  }
  backend.sdk = std::move(board);
  backend.captionSuffix = text::kSimulatedSuffix;
  return backend;
}

#ifdef _WIN32
// The vendor's library: the installed one or the file --sdk names. It says
// nothing in the caption: it is the real board.
Backend OpenVendorLibrary(const BackendOptions& options) {
  sdk::dll::DllOptions dll;
  dll.file = options.sdkFile;
  // The result can be ignored because CheckBackendOptions has already refused text that does not
  // parse.
  if (options.sdkAbi) sdk::dll::ParseAbi(*options.sdkAbi, dll.abi);
  Backend backend;
  try {
    backend.sdk = sdk::dll::OpenDllSdk(dll);
  } catch (const sdk::dll::DllLoadError& e) {
    throw BackendFatalError(std::string(text::kSdkFailed) + "\n" + e.what());
  }
  return backend;
}
#endif

bool Always(const BackendOptions&) { return true; }
bool SimAsked(const BackendOptions& options) { return options.sim || options.scenario.has_value(); }

#ifdef _WIN32
// The vendor's library unless --sim asks for the simulated board.
constexpr std::array kRegistry{
    BackendRow{"simulated board", SimAsked, OpenSimulatedBoard},
    BackendRow{"vendor library", Always, OpenVendorLibrary},
};
#else
// Without the vendor's library every run is on the simulated board.
constexpr std::array kRegistry{
    BackendRow{"simulated board", Always, OpenSimulatedBoard},
};
#endif

}  // namespace

std::span<const BackendRow> BackendRegistry() { return kRegistry; }

void CheckBackendOptions(const BackendOptions& options) {
  const bool vendorAsked = options.sdkFile || options.sdkAbi;
  if (vendorAsked && !kVendorLibraryBuild) {
    throw BackendOptionError(std::string(options.sdkFile ? "--sdk" : "--sdk-abi") +
                             ": the vendor's library runs on Windows only; this build has the simulated board");
  }
  if (vendorAsked && SimAsked(options)) {
    throw BackendOptionError("--sim and --sdk/--sdk-abi pick different boards: give one of them");
  }
  sdk::dll::Abi abi{};
  if (options.sdkAbi && !sdk::dll::ParseAbi(*options.sdkAbi, abi)) {
    throw BackendOptionError("--sdk-abi: '" + *options.sdkAbi + "' is not a calling convention (cdecl or stdcall)");
  }
  // A build without the vendor's library simulates every run, so there --wire is valid without
  // --sim.
  if (options.wireFile && kVendorLibraryBuild && !SimAsked(options)) {
    throw BackendOptionError("--wire records the simulated board's link lines: add --sim");
  }
}

Backend OpenBackend(const BackendOptions& options) {
  CheckBackendOptions(options);
  for (const BackendRow& row : kRegistry) {
    if (row.chosen(options)) return row.open(options);
  }
  throw std::runtime_error("no back end fits the options");
}

}  // namespace vexlo::app
