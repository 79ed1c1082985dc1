// The back end the options call for: the simulated board, its caption, and
// the wire recording it leaves running beside the SDK.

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

TEST(Backend, WithoutOptionsTheSimulatedBoardSaysSoInTheCaption) {
  const app::Backend backend = app::OpenBackend({});
  ASSERT_NE(backend.sdk, nullptr);
  EXPECT_EQ(backend.captionSuffix, app::text::kSimulatedSuffix);
  ASSERT_TRUE(backend.devices.has_value());
  EXPECT_EQ(backend.sdk->TwInitSDK(), 1);
  EXPECT_EQ(static_cast<std::size_t>(backend.sdk->TwGetDeviceCount()), *backend.devices);
  EXPECT_EQ(backend.observers, nullptr);
}

TEST(Backend, ScenarioSetsTheBoard) {
  const std::string path = std::string(VEXLO_SCENARIOS) + "/three-devices.json";
  const app::Backend backend = app::OpenBackend({path, std::nullopt, 0});
  EXPECT_EQ(backend.devices, 3u);
}

TEST(Backend, UnusableOptionsAreRefusedWithTheUsersMessage) {
  testing::TempDir dir;
  std::ofstream(dir.Path() / "bad.json") << "{ not json";
  EXPECT_THROW(app::OpenBackend({dir.Path() / "bad.json", std::nullopt, 0}), sim::ScenarioError);
  try {
    app::OpenBackend({std::nullopt, dir.Path() / "link.vcd", 2});
    FAIL() << "a recording of a missing board was made";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "--wire: board 2 is not present; the board has 2 devices");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "link.vcd"));
}

// The recorder sees the link lines until the SDK is gone, and only then ends.
TEST(Backend, WireRecordingOutlivesTheBoard) {
  testing::TempDir dir;
  const auto file = dir.Path() / "link.vcd";
  {
    app::Backend backend = app::OpenBackend({std::nullopt, file, 1});
    ASSERT_NE(backend.observers, nullptr);
    sdk::CaptureSdk& sdk = *backend.sdk;
    ASSERT_EQ(sdk.TwInitSDK(), 1);
    const sdk::TwHandle gpio = sdk.TwGPIOOpen(sdk.TwGetDeviceHandle(1));
    const std::uint32_t levels = 0xF;
    sdk.TwGPIOEnableOutput(gpio, 0, 4, 1);
    sdk.TwGPIOSetBits(gpio, 0, 4, &levels);
    sdk.TwGPIOClose(gpio);
    sdk.TwUninitSDK();
  }
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_NE(text.str().find("$var wire 1 ! sck $end"), std::string::npos);
  EXPECT_NE(text.str().find("$dumpvars"), std::string::npos) << "no line levels recorded";
}

}  // namespace
}  // namespace vexlo
