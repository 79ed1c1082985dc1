// The back end the options call for: the simulated board, its caption, and
// the wire recording it leaves running beside the SDK; the vendor library's
// options, refused where the library cannot run.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/app/backend.h"
#include "core/app/panel_texts.h"
#include "core/sim/sim_scenario.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

// The simulated board, as --sim asks for it (the default but on Windows):
// with a scenario file, with a wire recording of one board, or as it is.
app::BackendOptions Sim(std::optional<std::filesystem::path> scenario = std::nullopt,
                        std::optional<std::filesystem::path> wire = std::nullopt, std::size_t board = 0) {
  app::BackendOptions options;
  options.sim = true;
  options.scenario = std::move(scenario);
  options.wireFile = std::move(wire);
  options.board = board;
  return options;
}

// With no wire file given, OpenBackend leaves observers null; a recording is the only case here
// that fills it.
TEST(Backend, TheSimulatedBoardSaysSoInTheCaption) {
  const app::Backend backend = app::OpenBackend(Sim());
  ASSERT_NE(backend.sdk, nullptr);
  EXPECT_EQ(backend.captionSuffix, app::text::kSimulatedSuffix);
  // Stops the test before the optional is dereferenced below.
  ASSERT_TRUE(backend.devices.has_value());
  // The opened back end has not been initialised for the caller, so the test does it before asking
  // for the device count.
  EXPECT_EQ(backend.sdk->TwInitSDK(), 1);
  EXPECT_EQ(static_cast<std::size_t>(backend.sdk->TwGetDeviceCount()), *backend.devices);
  EXPECT_EQ(backend.observers, nullptr);
}

TEST(Backend, ScenarioSetsTheBoard) {
  const std::string path = std::string(VEXLO_SCENARIOS) + "/three-devices.json";
  const app::Backend backend = app::OpenBackend(Sim(path));
  // An empty optional compares unequal to 3u, so this also fails when the back end reports no
  // device count.
  EXPECT_EQ(backend.devices, 3u);
}

TEST(Backend, UnusableOptionsAreRefusedWithTheUsersMessage) {
  testing::TempDir dir;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before OpenBackend reads it.
  std::ofstream(dir.Path() / "bad.json") << "{ not json";
  EXPECT_THROW(app::OpenBackend(Sim(dir.Path() / "bad.json")), sim::ScenarioError);
  try {
    // Board numbers count from 0: the default board has 2 devices, so 0 and 1 exist and 2 is the
    // first number refused.
    app::OpenBackend(Sim(std::nullopt, dir.Path() / "link.vcd", 2));
    FAIL() << "a recording of a missing board was made";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "--wire: board 2 is not present; the board has 2 devices");
  }
  // The board number has to be checked before the recording is created, or a refused start would
  // leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "link.vcd"));
}

// The recorder sees the link lines until the SDK is gone, and only then ends.
TEST(Backend, WireRecordingOutlivesTheBoard) {
  // Declared outside the inner block, so the directory is still there when the recording is read
  // back.
  testing::TempDir dir;
  const auto file = dir.Path() / "link.vcd";
  {
    // The back end lives only inside this block. Its destruction ends the recording, so the file
    // is read after the closing brace and not before.
    app::Backend backend = app::OpenBackend(Sim(std::nullopt, file, 1));
    ASSERT_NE(backend.observers, nullptr);
    sdk::CaptureSdk& sdk = *backend.sdk;
    ASSERT_EQ(sdk.TwInitSDK(), 1);
    // Device 1 is the board chosen for the recording above; activity on device 0 would not
    // exercise it.
    const sdk::TwHandle gpio = sdk.TwGPIOOpen(sdk.TwGetDeviceHandle(1));
    // 0xF has four bits set, one for each of the 4 lines named in the two calls below. The SDK
    // takes the levels by address, hence the variable.
    const std::uint32_t levels = 0xF;
    sdk.TwGPIOEnableOutput(gpio, 0, 4, 1);
    sdk.TwGPIOSetBits(gpio, 0, 4, &levels);
    sdk.TwGPIOClose(gpio);
    sdk.TwUninitSDK();
  }
  std::stringstream text;
  // A missing or empty file leaves the text empty, so the two searches below fail with their own
  // messages.
  text << std::ifstream(file).rdbuf();
  // A VCD header line declaring a one-bit wire called sck, with "!" as its short identifier in the
  // value changes.
  EXPECT_NE(text.str().find("$var wire 1 ! sck $end"), std::string::npos);
  EXPECT_NE(text.str().find("$dumpvars"), std::string::npos) << "no line levels recorded";
}

TEST(Backend, WithoutOptionsTheBoardIsTheVendorLibraryOnWindowsOnly) {
  // An ordinary if rather than the preprocessor, so both branches are compiled on every platform.
  if (app::kVendorLibraryBuild) {
    // No library beside the test program: start-up ends with its message.
    try {
      app::OpenBackend({});
      FAIL() << "a board without the vendor's library";
    } catch (const app::BackendFatalError& e) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // What follows the library's name in the next check is left open.
      EXPECT_EQ(std::string(e.what()).rfind("VEXLO SDK failed\nContinue not possible\n", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("TW68XX.DLL: "), std::string::npos) << e.what();
    }
  } else {
    const app::Backend backend = app::OpenBackend({});
    EXPECT_EQ(backend.captionSuffix, app::text::kSimulatedSuffix);
  }
}

struct OptionCase {
  const char* what;
  app::BackendOptions options;
  // Looked up as a part of the message, not as the whole of it.
  const char* reason;  // nullptr: accepted
};

TEST(Backend, TheVendorLibrarysOptionsAreCheckedBeforeAnythingStarts) {
  // Off Windows every row with an SDK option expects the same platform message, even when the
  // convention is unknown or the simulated board is asked for too. The platform check therefore
  // has to come ahead of the finer ones.
  const bool windows = app::kVendorLibraryBuild;
  const char* offWindows = "the vendor's library runs on Windows only; this build has the simulated board";
  auto sdk = [](const char* file, const char* abi) {
    app::BackendOptions o;
    if (file != nullptr) o.sdkFile = file;
    if (abi != nullptr) o.sdkAbi = abi;
    return o;
  };
  app::BackendOptions simWithSdk = sdk("x.dll", nullptr);
  simWithSdk.sim = true;
  // Only the scenario is set, not sim: on Windows a scenario file alone already counts as choosing
  // the simulated board.
  app::BackendOptions scenarioWithAbi = sdk(nullptr, "cdecl");
  scenarioWithAbi.scenario = "s.json";
  // Accepted off Windows, where the board is simulated without --sim; on Windows the recording
  // needs --sim beside it.
  app::BackendOptions wireAlone;
  wireAlone.wireFile = "link.vcd";

  const std::vector<OptionCase> cases = {
      {"--sdk", sdk("x.dll", nullptr), windows ? nullptr : offWindows},
      {"--sdk-abi cdecl", sdk(nullptr, "cdecl"), windows ? nullptr : offWindows},
      {"--sdk-abi stdcall", sdk(nullptr, "stdcall"), windows ? nullptr : offWindows},
      {"--sdk-abi pascal", sdk(nullptr, "pascal"),
       windows ? "--sdk-abi: 'pascal' is not a calling convention (cdecl or stdcall)" : offWindows},
      {"--sim --sdk", simWithSdk,
       windows ? "--sim and --sdk/--sdk-abi pick different boards: give one of them" : offWindows},
      {"--sim FILE --sdk-abi", scenarioWithAbi,
       windows ? "--sim and --sdk/--sdk-abi pick different boards: give one of them" : offWindows},
      {"--wire without --sim", wireAlone,
       windows ? "--wire records the simulated board's link lines: add --sim" : nullptr},
      {"--sim", Sim(), nullptr},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      app::CheckBackendOptions(c.options);
      EXPECT_EQ(c.reason, nullptr) << "accepted";
    } catch (const app::BackendOptionError& e) {
      // Must end the test here when the refusal was unexpected, because find below cannot take a
      // null pointer.
      ASSERT_NE(c.reason, nullptr) << e.what();
      const std::string what = e.what();
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << "one line";
    }
  }
  if (!windows) {
    EXPECT_THROW(app::OpenBackend(sdk("x.dll", nullptr)), app::BackendOptionError);
    try {
      app::CheckBackendOptions(sdk(nullptr, "cdecl"));
    } catch (const app::BackendOptionError& e) {
      // The message starts with the option that was given, which the table's partial match does
      // not check.
      EXPECT_STREQ(e.what(), "--sdk-abi: the vendor's library runs on Windows only; this build has the simulated board");
    }
  }
}

}  // namespace
}  // namespace vexlo
