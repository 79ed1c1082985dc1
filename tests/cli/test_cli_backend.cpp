// vexlo-cli's choice of board: --sim with or without a scenario file, and
// the vendor library's options, refused as usage errors where the library
// cannot run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/backend.h"
#include "support/cli_run.h"

namespace vexlo {
namespace {

using testing::Cli;
using testing::CliRun;
using testing::Scenario;

TEST(CliBackend, SimTakesAnOptionalScenarioFile) {
  // Each run with --sim somewhere, and the same run on the board it names.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> same;
  } cases[] = {
      // A command's name after --sim is the command, not a file.
      {{"--sim", "discover"}, {"discover"}},
      {{"--sim", "--board", "1", "mez"}, {"--board", "1", "mez"}},
      {{"--board", "1", "--sim", "testa1"}, {"--board", "1", "testa1"}},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    const CliRun expected = Cli(c.same);
    EXPECT_EQ(r.status, 0) << c.args[1] << "\n" << r.err;
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
  }
  EXPECT_EQ(Cli({"--sim", "discover"}).out,
            "VEXLO SDK opened, found 1/2 [boards/devices] GPIO inited\n"
            "boards: Board0 Board1\nversion: v.1.12\nUnLock89: 1\nMezPrsnt: 0\n");
  EXPECT_EQ(Cli({"--sim", Scenario("three-devices.json"), "--board", "2", "testa1"}).out.substr(0, 16),
            "TestA1 OK (0xA5)");
  EXPECT_EQ(Cli({"--sim", Scenario("silent-mcu.json"), "getver"}).status, 1);

  // --sim last: no file and no command.
  const CliRun bare = Cli({"--sim"});
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("no command given"), std::string::npos) << bare.err;
}

TEST(CliBackend, TheVendorLibrarysOptionsAreUsageErrorsOffWindows) {
  if (app::kVendorLibraryBuild) GTEST_SKIP() << "the vendor library's runs are tested under Windows";
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--sdk", "TW68XX.DLL", "getver"}, "--sdk: the vendor's library runs on Windows only"},
      {{"--sdk-abi", "cdecl", "discover"}, "--sdk-abi: the vendor's library runs on Windows only"},
      // Also before a command that needs no board.
      {{"--sdk", "x.dll", "hex", Scenario("demo-firmware.hex")}, "--sdk: the vendor's library runs on Windows only"},
      {{"--sdk"}, "--sdk needs a value"},
      {{"--sdk-abi"}, "--sdk-abi needs a value"},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, 2) << c.reason;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("vexlo-cli: ") + c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n(vexlo-cli --help lists the commands)\n"), std::string::npos) << r.err;
  }
}

TEST(CliBackend, HelpDocumentsTheBoardOptions) {
  const CliRun r = Cli({"--help"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: vexlo-cli [--sim [FILE]] [--sdk PATH] [--sdk-abi cdecl|stdcall] [--wire FILE.vcd] "
                        "[--board N] [--json] COMMAND [ARGS]\n",
                        0),
            0u)
      << r.out;
  for (const char* line : {"  --sim [FILE]     the simulated board, set by a JSON scenario file",
                           "  --sdk PATH       Windows: the capture SDK library",
                           "  --sdk-abi cdecl|stdcall\n                   Windows: the SDK library's calling convention"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vexlo
