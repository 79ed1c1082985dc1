// Scenario files of the simulated board.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sdk/sim_scenario.h"

namespace vexlo {
namespace {

using sim::ParseScenario;
using sim::ScenarioError;

TEST(Scenario, EveryKeyReachesItsSetting) {
  const auto s = ParseScenario(R"({
    "boards": 2,
    "devices": [
      {"gpioOpenFails": true, "misoShortToMosi": true,
       "mcu": {"version": [255, 0], "mezPresence": 0, "testA1": 17, "ack": 0,
               "readyAfterPolls": "never", "echo": 7}},
      {},
      null,
      {"mcu": {"readyAfterPolls": 3, "echo": "ok"}}
    ],
    "sdk": {"initFails": true, "lineOpsFailFrom": 40, "lineOpsFailCount": 2}
  })", "s.json");
  EXPECT_EQ(s.boards, 2);
  ASSERT_EQ(s.devices.size(), 4u);
  const auto& d0 = s.devices[0];
  EXPECT_TRUE(d0.gpioOpenFails);
  EXPECT_TRUE(d0.misoShortToMosi);
  EXPECT_EQ(d0.mcu.version[0], 255);
  EXPECT_EQ(d0.mcu.version[1], 0);
  EXPECT_EQ(d0.mcu.mezPresence, 0);
  EXPECT_EQ(d0.mcu.testA1, 17);
  EXPECT_EQ(d0.mcu.ack, 0);
  EXPECT_EQ(d0.mcu.readyAfterPolls, sim::kNever);
  EXPECT_EQ(d0.mcu.echo, std::optional<std::uint8_t>(7));
  const sim::DeviceSettings defaults;
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(s.devices[i].mcu.version, defaults.mcu.version);
    EXPECT_EQ(s.devices[i].mcu.readyAfterPolls, 0);
    EXPECT_FALSE(s.devices[i].gpioOpenFails);
  }
  EXPECT_EQ(s.devices[3].mcu.readyAfterPolls, 3);
  EXPECT_FALSE(s.devices[3].mcu.echo.has_value());
  EXPECT_TRUE(s.sdk.initFails);
  EXPECT_EQ(s.sdk.lineOpsFailFrom, 40u);
  EXPECT_EQ(s.sdk.lineOpsFailCount, 2u);
}

TEST(Scenario, AnEmptyObjectIsTheDefaultBoard) {
  const auto s = ParseScenario("{}", "e.json");
  EXPECT_EQ(s.boards, 1);
  EXPECT_EQ(s.devices.size(), 2u);
  EXPECT_EQ(s.devices[1].mcu.version[1], 12);
}

TEST(Scenario, UnusableFilesAreRefusedNamingFileKeyAndProblem) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"{", "bad.json: not valid JSON"},
      {"[]", "bad.json: the scenario must be a JSON object"},
      {R"({"bords": 1})", "bad.json: bords: unknown key"},
      {R"({"boards": -1})", "bad.json: boards: out of range 0 to 64"},
      {R"({"boards": "one"})", "bad.json: boards: must be a whole number from 0 to 64"},
      {R"({"devices": {}})", "bad.json: devices: must be an array"},
      {R"({"devices": [1]})", "bad.json: devices[0]: must be an object"},
      {R"({"devices": [{}, {"mcu": {"colour": 1}}]})", "bad.json: devices[1].mcu.colour: unknown key"},
      {R"({"devices": [{"mcu": {"ack": 2}}]})", "bad.json: devices[0].mcu.ack: out of range 0 to 1"},
      {R"({"devices": [{"mcu": {"version": [1]}}]})", "bad.json: devices[0].mcu.version: must be [major, minor]"},
      {R"({"devices": [{"mcu": {"version": [1, 256]}}]})", "bad.json: devices[0].mcu.version: must be"},
      {R"({"devices": [{"mcu": {"readyAfterPolls": "soon"}}]})",
       "bad.json: devices[0].mcu.readyAfterPolls: must be a number from 0 to 1000000 or \"never\""},
      {R"({"devices": [{"mcu": {"echo": 300}}]})", "bad.json: devices[0].mcu.echo: out of range 0 to 255"},
      {R"({"devices": [{"mcu": {"echo": "bad"}}]})", "bad.json: devices[0].mcu.echo: must be \"ok\" or a byte"},
      {R"({"devices": [{"gpioOpenFails": 1}]})", "bad.json: devices[0].gpioOpenFails: must be true or false"},
      {R"({"sdk": {"lineOpsFailFrom": 1.5}})", "bad.json: sdk.lineOpsFailFrom: must be a whole number"},
      {R"({"sdk": {"lineOpsFailFrom": 18446744073709551615}})", "bad.json: sdk.lineOpsFailFrom: out of range"},
      {R"({"sdk": []})", "bad.json: sdk: must be an object"},
      {R"({"devices": [{"mcu": {"fuses": {"low": 256}}}]})", "bad.json: devices[0].mcu.fuses.low: out of range 0 to 255"},
      {R"({"devices": [{"mcu": {"fuses": {"lo": 1}}}]})", "bad.json: devices[0].mcu.fuses.lo: unknown key"},
      {R"({"devices": [{"mcu": {"pageBusyPolls": "always"}}]})", "bad.json: devices[0].mcu.pageBusyPolls: must be"},
      {R"({"devices": [{"mcu": {"flashHex": 5}}]})", "bad.json: devices[0].mcu.flashHex: must be the path"},
      {R"({"devices": [{"mcu": {"flashHex": "none.hex"}}]})", "bad.json: devices[0].mcu.flashHex: none.hex: File open error"},
  };
  for (const auto& c : cases) {
    try {
      ParseScenario(c.text, "bad.json");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ScenarioError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(Scenario, ProgrammingSettingsAndAFlashFileBesideTheScenario) {
  const auto folder = std::filesystem::temp_directory_path() / "vexlo-scenario-test";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "fw.hex") << ":020010001234A8\n:00000001FF\n";
  std::ofstream(folder / "bad.hex") << ":020010001234A9\n";
  std::ofstream(folder / "s.json") << R"({"devices": [{"mcu": {
      "flashHex": "fw.hex", "fuses": {"low": 1, "high": 2, "ext": 3}, "lock": 60, "progEcho": 0,
      "eraseBusyPolls": "never", "pageBusyPolls": 0, "fuseBusyPolls": 7}}]})";
  std::ofstream(folder / "b.json") << R"({"devices": [{"mcu": {"flashHex": "bad.hex"}}]})";
  const auto s = sim::LoadScenario(folder / "s.json");
  const auto& m = s.devices[0].mcu;
  EXPECT_EQ(m.flash.size(), 8192u);
  EXPECT_EQ(m.flash[0x10], 0x12);
  EXPECT_EQ(m.flash[0x11], 0x34);
  EXPECT_EQ(m.flash[0x12], 0xFF);
  EXPECT_EQ(m.fuseLow, 1);
  EXPECT_EQ(m.fuseHigh, 2);
  EXPECT_EQ(m.fuseExt, 3);
  EXPECT_EQ(m.lock, 60);
  EXPECT_EQ(m.progEcho, std::optional<std::uint8_t>(0));
  EXPECT_EQ(m.eraseBusyPolls, sim::kNever);
  EXPECT_EQ(m.pageBusyPolls, 0);
  EXPECT_EQ(m.fuseBusyPolls, 7);
  try {
    sim::LoadScenario(folder / "b.json");
    ADD_FAILURE();
  } catch (const ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("devices[0].mcu.flashHex: "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("bad.hex: Bad HEX file"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(folder);
}

TEST(Scenario, AMissingFileIsNamed) {
  const auto missing = std::filesystem::temp_directory_path() / "vexlo-no-such-scenario.json";
  try {
    sim::LoadScenario(missing);
    ADD_FAILURE();
  } catch (const ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos);
  }
}

}  // namespace
}  // namespace vexlo
