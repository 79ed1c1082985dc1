#pragma once
// The one place a back end is made: the front ends hand over their options
// and get an SDK to talk to, never knowing which back end it is except for
// what the caption says about it.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "core/sdk/capture_sdk.h"

namespace vexlo::app {

// The command-line options that choose and set up a back end.
struct BackendOptions {
  std::optional<std::filesystem::path> scenario;  // --sim FILE
  std::optional<std::filesystem::path> wireFile;  // --wire
  std::size_t board = 0;                          // --board, the device recorded
  bool sim = false;                               // --sim, with or without FILE
  std::optional<std::filesystem::path> sdkFile;   // --sdk
  std::optional<std::string> sdkAbi;              // --sdk-abi, as given
};

// Whether this build can load the vendor's library (Windows only). Without
// it the simulated board is the one back end.
#ifdef _WIN32
inline constexpr bool kVendorLibraryBuild = true;
#else
inline constexpr bool kVendorLibraryBuild = false;
#endif

// Options that cannot go together, or that this build cannot meet: nothing
// is started, and what() is the one-line reason for the user.
class BackendOptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Start-up cannot go on: the vendor's library is missing or lacks exports.
// what() is the start-up's fatal message, with the library's full path and
// the reason on a further line.
class BackendFatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws BackendOptionError when the options cannot be met.
void CheckBackendOptions(const BackendOptions& options);

struct Backend {
  // What the back end leaves running beside the SDK (a wire recorder); it
  // is declared first so that the SDK it observes goes before it.
  std::shared_ptr<void> observers;
  std::unique_ptr<sdk::CaptureSdk> sdk;
  std::string captionSuffix;  // added to the window caption, e.g. " (simulated board)"
  // The devices the back end has, where it knows before the SDK is opened;
  // otherwise only discovery can tell.
  std::optional<std::size_t> devices;
};

// One row of the registry: a back end and when the options call for it.
struct BackendRow {
  const char* name;
  bool (*chosen)(const BackendOptions& options);
  Backend (*open)(const BackendOptions& options);
};

// The rows in the order they are asked; the last one is the default.
std::span<const BackendRow> BackendRegistry();

// The back end the options call for, started. Throws BackendOptionError,
// BackendFatalError, or another std::runtime_error (sim::ScenarioError
// among them) with a message for the user when the options cannot be met.
Backend OpenBackend(const BackendOptions& options);

}  // namespace vexlo::app
