// vexlo-cli end to end on the simulated board: output, exit status, errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/cli_run.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

using testing::Cli;
using testing::CliRun;
using testing::Scenario;

// The whole text is compared, down to the blank that ends each trace line. The frame length of 5
// counts the bytes on each of the Tx and Rx lines, and the answer's 01 0C is version 1.12, the one
// the start-up panel shows as v.1.12.
TEST(Cli, GetVerPrintsTheResultAndTrace) {
  const CliRun r = Cli({"getver"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "GET_VERSION OK\nSPI frame len = 5\nTx: 06 00 00 00 00 \nRx: 00 F5 01 0C 06 \n");
  EXPECT_EQ(r.err, "");
}

TEST(Cli, DiscoverPrintsTheStartUpPanel) {
  const CliRun r = Cli({"discover"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "VEXLO SDK opened, found 1/2 [boards/devices] GPIO inited\n"
            "boards: Board0 Board1\nversion: v.1.12\nUnLock89: 1\nMezPrsnt: 0\n");
}

// An MCU that does not answer costs 104 bytes of polling instead of the usual 5, and the failure
// is exit status 1, not the 2 of a usage error.
TEST(Cli, SilentMcuFailsWithTheFullPollTrace) {
  const CliRun r = Cli({"--sim", Scenario("silent-mcu.json"), "getver"});
  EXPECT_EQ(r.status, 1);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test; the long trace after it is left unchecked.
  EXPECT_EQ(r.out.rfind("GET_VERSION ERROR\nSPI frame len = 104\n", 0), 0u) << r.out;
}

TEST(Cli, CommandsRunOnTheSelectedBoard) {
  // Rows without --board run on the board the program selects by itself. The row with "xyz" ends
  // in 1 rather than 2: the command itself reports the bad parameter on its normal output, unlike
  // the usage errors tested further down.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* firstLine;
  } cases[] = {
      {{"--board", "2", "getver"}, 0, "GET_VERSION OK"},
      {{"--board", "2", "testa1"}, 0, "TestA1 OK (0xA5)"},
      {{"--board", "1", "mez"}, 0, "Get mez OK PRSNT=00"},
      {{"--board", "1", "ack"}, 0, "ACK=0"},
      {{"leds", "FastB", "on"}, 0, "Board Led set to BB"},
      {{"leds", "1", "1"}, 0, "Board Led set to 55"},
      {{"att", "3", "300"}, 0, "SET_SINGLE_CHANNEL_VOLUME OK"},
      {{"unlock"}, 0, "UNLCK89_CMD OK"},
      {{"send", "0x6", "0"}, 0, "Send Test cmd=06 data=00  OK"},
      {{"send", "xyz", "0"}, 1, "Test cmd BAD params"},
      {{"reset"}, 0, "MCU reseted"},
      {{"hold-reset"}, 0, "MCU stuck 0"},
      {{"loop", "4"}, 0, "SPI test OK(Packet 4 )"},
  };
  for (const auto& c : cases) {
    // The vector is built anew for each row, with the scenario option placed before the row's own
    // options and command.
    std::vector<std::string> args = {"--sim", Scenario("three-devices.json")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, c.status) << c.firstLine << "\n" << r.out << r.err;
    // Only the first line is compared, as traces may follow it. Output without any line break is
    // compared whole, because substr takes npos as "to the end".
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine);
  }
}

TEST(Cli, FaultyLinkFailsTheLoopTestAndTheEcho) {
  CliRun r = Cli({"--sim", Scenario("faulty-link.json"), "loop", "3"});
  EXPECT_EQ(r.status, 1);
  // Each line under the summary gives a position and the two byte values that differ there, so 2
  // errors means exactly two lines although the length asked for was 3.
  EXPECT_EQ(r.out, "SPI test FAIL 2 errors(first at 0x00)\n00: 00 -> 01\n01: 01 -> 02\n");
  r = Cli({"--sim", Scenario("faulty-link.json"), "--board", "1", "unlock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "UNLCK89_CMD ERROR");
}

TEST(Cli, JsonCarriesThePanelFields) {
  const CliRun r = Cli({"--json", "att", "2", "200"});
  // Stops the test here with the program's error text; parsing output that is not JSON would throw
  // instead.
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  // The value 200 goes out as 7F, that is 127, which is also what attValue reports below; the
  // channel is the 02 before it. Unlike the printed text, the field has no line break at its end.
  EXPECT_EQ(j["info"], "SET_SINGLE_CHANNEL_VOLUME OK\nSPI frame len = 5\nTx: 05 02 7F 00 00 \nRx: 00 05 02 F5 05 ");
  EXPECT_EQ(j["attValue"], 127);
  EXPECT_EQ(j["attChannel"], 2);
  EXPECT_EQ(j["versionText"], "v.1.12");
  EXPECT_EQ(j["unlock89"], 1);
  EXPECT_EQ(j["packetLen"], 128);
  EXPECT_EQ(j["boards"], nlohmann::json::array({"Board0", "Board1"}));
  EXPECT_EQ(j["ok"], true);
}

TEST(Cli, UsageErrorsExitTwoBeforeAnythingStarts) {
  // Each message is only the telling part of the error and is searched for in stderr. The rows
  // cover a missing and an unknown command, an unknown option, a wrong argument count, a value
  // outside its range, trailing letters after a number and an option without its value.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"--colour", "getver"}, "unknown option --colour"},
      {{"getver", "extra"}, "getver takes 0 argument(s)"},
      {{"leds", "Blue", "On"}, "LED state 'Blue'"},
      {{"att", "8", "1"}, "CHANNEL: must be 0 to 7"},
      {{"att", "1", "-5"}, "VALUE: Enter a positive integer."},
      {{"loop", "12x"}, "LENGTH: Enter a positive integer."},
      {{"--board"}, "--board needs a value"},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Empty output shows that not even the results of discovery were printed before the refusal.
    EXPECT_EQ(r.out, "");
  }
  // A board number is checked against what discovery found.
  const CliRun absent = Cli({"--board", "5", "getver"});
  // The status stays 2 although this mistake shows only after discovery has counted the devices.
  // The analyze command answers an absent board with 3 instead.
  EXPECT_EQ(absent.status, 2);
  EXPECT_NE(absent.err.find("--board 5: no such board (found 2 devices)"), std::string::npos) << absent.err;
  EXPECT_EQ(absent.out, "");
}

// An output that names an input, or another output, is refused before
// anything runs, whatever name it goes by; the input stays as it was.
TEST(Cli, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
  const testing::TempDir tmp;
  // Binary mode keeps the bytes exactly as given, and the temporary stream closes at the end of
  // its statement, so the file is complete before the program opens it.
  const auto file = [&](const char* name, const std::string& text) {
    const auto path = tmp.Path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  const auto scenario = file("sc.json", "{}\n");
  const auto hex = file("fw.hex", ":00000001FF\n");
  const auto limits = file("lim.json", "{\"thdDb\": {\"max\": -40}}\n");
  const auto wav = file("rec.wav", "RIFF");
  const auto dir = tmp.Path();
  // The extra "." makes the two path strings differ while both name one file, so comparing the
  // strings alone would not catch this row.
  const std::string other = (dir / "." / "fw.hex").string();  // another name for fw.hex
  const struct {
    std::vector<std::string> args;
    const char* message;
    // Left empty in the row where two outputs collide: there is no input to preserve, and the
    // check is that the output was never created.
    std::filesystem::path kept;
  } cases[] = {
      {{"analyze-file", wav.string(), "--junit", wav.string()}, "--junit: '", wav},
      {{"hex", hex.string(), "--bin", other}, "--bin: '", hex},
      {{"--sim", scenario.string(), "--wire", scenario.string(), "discover"}, "--wire: '", scenario},
      {{"analyze", "--limits", limits.string(), "--junit", limits.string()}, "--junit: '", limits},
      {{"--wire", (dir / "out.wav").string(), "record", "--channels", "0", (dir / "out.wav").string()},
       "is also the output --wire", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::string before;
    // The bytes are read before the run, so that the comparison afterwards catches an input that
    // was truncated or rewritten even though the program refused.
    if (!c.kept.empty()) {
      std::ifstream in(c.kept, std::ios::binary);
      before.assign(std::istreambuf_iterator<char>(in), {});
    }
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.kept.empty()) {
      std::ifstream in(c.kept, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before) << "the input changed";
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    }
  }
}

TEST(Cli, UnusableScenarioExitsTwoNamingFileAndKey) {
  const testing::TempDir tmp;
  const auto file = tmp.Path() / "vexlo-cli-bad-scenario.json";
  std::ofstream(file) << R"({"devices": [{"mcu": {"readyAfterPolls": -1}}]})";
  const CliRun r = Cli({"--sim", file.string(), "getver"});
  EXPECT_EQ(r.status, 2);
  // The message must carry the file's path as it was given and the full way to the key, with the
  // index of the device in the list.
  EXPECT_NE(r.err.find(file.string() + ": devices[0].mcu.readyAfterPolls: out of range"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

// A start-up failure is status 1 and goes to stderr alone, so a script reading stdout never takes
// it for a command's result.
TEST(Cli, FatalStartUpGoesToStderrAndExitsOne) {
  const CliRun r = Cli({"--sim", Scenario("sdk-fails.json"), "getver"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "VEXLO SDK failed\nContinue not possible\n");
  EXPECT_EQ(r.out, "");
}

TEST(Cli, WireRecordingWritesAVcdOfTheSelectedBoard) {
  const testing::TempDir tmp;
  const auto file = tmp.Path() / "vexlo-cli-wire.vcd";
  const CliRun r = Cli({"--wire", file.string(), "--board", "1", "getver"});
  EXPECT_EQ(r.status, 0);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("$var wire 1 ! sck $end"), std::string::npos);
  EXPECT_NE(text.str().find("$enddefinitions $end"), std::string::npos);
  // Greetings and the command: three frames on this device's select line.
  std::size_t frames = 0;
  // In a VCD file "0$" on a line of its own sets the signal with the identifier "$" to 0, here the
  // select line going low. The search moves on by one character, not by the match's length,
  // because the line break that ends one match may begin the next.
  for (std::size_t at = text.str().find("\n0$\n"); at != std::string::npos; at = text.str().find("\n0$\n", at + 1)) {
    ++frames;
  }
  EXPECT_EQ(frames, 3u);
}

TEST(Cli, HelpListsTheCommands) {
  const CliRun r = Cli({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* c : {"discover", "hold-reset", "leds GREEN RED", "att CHANNEL VALUE", "send CMD DATA", "loop LENGTH",
                        "channels", "set-params RATE BITS VOLUME PACKETLEN", "gain CH 0|1", "mic CH 0|1",
                        "att-set CH VALUE", "capture CH [--limit S] [--wav FILE] [--period 100ms|10ms|1ms]"}) {
    EXPECT_NE(r.out.find(c), std::string::npos) << c;
  }
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

// Returns the last n lines with their line breaks, stepping back one break per round. For
// "a\nb\nc\n" and n = 2 the position goes 5, 3, 1 and the result is "b\nc\n". A text with fewer
// lines comes back whole.
std::string LastLines(const std::string& text, int n) {
  // For an empty text this wraps round to npos, which skips the loop and returns the text as it
  // is.
  std::size_t at = text.size() - 1;  // past the final line break
  for (int i = 0; i < n && at != std::string::npos && at > 0; ++i) at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}

TEST(CliFirmware, HexPrintsTheSummaryAndWritesTheImage) {
  const testing::TempDir tmp;
  const auto bin = tmp.Path() / "vexlo-cli-image.bin";
  const CliRun r = Cli({"hex", Scenario("demo-firmware.hex"), "--bin", bin.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Readed  64 lines 1000(0x03E8) bytes\nStart=0000 End=03E7\n");
  std::ifstream in(bin, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The image is 8192 bytes whatever the file holds. The file's 1000 bytes fill addresses 0 to
  // 999, so byte 1000 is the first one of FF filling. The size is asserted because the lines below
  // index into the string.
  ASSERT_EQ(image.size(), 8192u);
  EXPECT_EQ(static_cast<unsigned char>(image[0]), 0xA5);
  EXPECT_EQ(static_cast<unsigned char>(image[1000]), 0xFF);
}

TEST(CliFirmware, HexFailuresExitOne) {
  const testing::TempDir tmp;
  const auto bad = tmp.Path() / "vexlo-cli-bad.hex";
  // The checksum is right (04 + 03 = 07, and F9 brings the sum to 00), so the record's type is the
  // only reason to refuse the file.
  std::ofstream(bad) << ":0400000300000000F9\n";  // record type 03
  const CliRun badRun = Cli({"hex", bad.string()});
  EXPECT_EQ(badRun.status, 1);
  EXPECT_EQ(badRun.out, "Bad HEX file\n");
  const CliRun missing = Cli({"hex", (tmp.Path() / "vexlo-none.hex").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "File open error\n");
}

TEST(CliFirmware, ProgramWithVerifyEndsInCompareOk) {
  const CliRun r = Cli({"program", Scenario("demo-firmware.hex"), "--verify"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(LastLines(r.out, 5),
            "Programming finished\nFuses set to: Low=DE High=DD Ext=FF\n"
            "Readed 0x03E8 bytes\n0000: A5 4D CA 18 25 30 BB 1D\nCompare OK\n");
}

// The summary still ends at the last record's last byte; programming and the
// compare reach the highest byte of the file.
TEST(CliFirmware, ProgramWithVerifyReachesRecordsEarlierInTheFile) {
  const testing::TempDir tmp;
  const auto file = tmp.Path() / "vexlo-cli-out-of-order.hex";
  // Sixteen bytes at 0x0100 come before sixteen at 0x0040. The summary's End is 0x0040 + 0x0F =
  // 004F, but the highest byte lies at 0x010F, so 0x0110 bytes are read back; 0x0140 is that
  // length rounded up to a multiple of 64.
  std::ofstream(file) << ":10010000808182838485868788898A8B8C8D8E8F77\n"
                         ":10004000404142434445464748494A4B4C4D4E4F38\n"
                         ":00000001FF\n";
  // The test owns the board so that it can look into the flash after the run.
  sim::SimBoard board;
  const CliRun r = Cli(board, {"program", file.string(), "--verify"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Readed  3 lines 32(0x0020) bytes\nStart=0000 End=004F\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nAdjust len to 0x0140\n"), std::string::npos) << r.out;
  EXPECT_EQ(LastLines(r.out, 3), "Readed 0x0110 bytes\n0000: FF FF FF FF FF FF FF FF\nCompare OK\n");
  EXPECT_EQ(board.Mcu(0).Flash()[0x100], 0x80);
  EXPECT_EQ(board.Mcu(0).Flash()[0x10F], 0x8F);
}

TEST(CliFirmware, CompareAgainstTheFlashTheScenarioLoaded) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* last;
  } cases[] = {
      {{"compare", Scenario("demo-firmware.hex")}, 0, "Compare OK\n"},
      {{"--sim", Scenario("three-devices.json"), "compare", Scenario("demo-firmware.hex")}, 1, "Data mismatch\n"},
      {{"prog-info"}, 0, "Lock=FF\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Rows that name no scenario get the one whose flash is already programmed; the row with its
    // own --sim keeps it and must mismatch.
    if (args[0] != "--sim") args.insert(args.begin(), {"--sim", Scenario("programmed.json")});
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(LastLines(r.out, 1), c.last);
  }
}

TEST(CliFirmware, WithoutProgrammingModeCompareAndProgramRefuse) {
  for (const char* command : {"compare", "program"}) {
    const CliRun r = Cli({"--sim", Scenario("programmed.json"), "--board", "1", command, Scenario("demo-firmware.hex")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("vexlo-cli: ") + command +
                         ": the MCU is not in programming mode (Programming Enable answered 00, not 53)\n");
    // The summary being the last output shows that the file was loaded first and that nothing was
    // programmed or compared after it.
    EXPECT_EQ(LastLines(r.out, 2), "Readed  64 lines 1000(0x03E8) bytes\nStart=0000 End=03E7\n");
  }
}

TEST(CliFirmware, ABadFileIsRefusedBeforeAnyInstruction) {
  const testing::TempDir tmp;
  const auto bad = tmp.Path() / "vexlo-cli-bad-program.hex";
  // The right checksum for these bytes is 78, as in the next test's data record; 79 makes the file
  // bad.
  std::ofstream(bad) << ":10000000000102030405060708090A0B0C0D0E0F79\n";
  const CliRun r = Cli({"--json", "program", bad.string()});
  EXPECT_EQ(r.status, 1);
  // With --json the report is printed even when the command fails, so the fields can be checked
  // after status 1.
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["info"], "Bad HEX file");
  EXPECT_EQ(j["fileLoadOk"], false);
  EXPECT_EQ(j["pgmOk"], false) << "programming mode was never entered";
  EXPECT_EQ(j["ok"], false);
}

// program erases the flash before it writes: a file it cannot use is
// refused before the MCU is reset or put in programming mode, and the
// firmware there stays. A file cut off at a line end (no end-of-file
// record) is programmed only with --force.
TEST(CliFirmware, AFileThatCannotBeProgrammedLeavesTheFlashAsItIs) {
  const testing::TempDir tmp;
  const auto write = [&](const char* name, const char* text) {
    const auto path = tmp.Path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  };
  const std::string data = ":10000000000102030405060708090A0B0C0D0E0F78\n";
  const std::string whole = data + ":00000001FF\n";
  // The files are written while this table is built, so they exist before the first run. The two
  // cut files hold the same bytes; only --force makes the second one acceptable.
  const struct {
    std::vector<std::string> args;
    int status;
    const char* error;  // the start of the error line, after "vexlo-cli: program: " and the path
    bool programmed;
  } cases[] = {
      {{"program", (tmp.Path() / "none.hex").string()}, 1, "cannot open ", false},
      {{"program", tmp.Path().string()}, 1, "cannot open ", false},
      {{"program", write("empty.hex", "")}, 1, " holds no data: nothing to program", false},
      {{"program", write("end-only.hex", ":00000001FF\n")}, 1, " holds no data: nothing to program", false},
      {{"program", write("cut.hex", data.c_str())}, 1, " has no end-of-file record: it may be cut off", false},
      {{"program", write("cut2.hex", data.c_str()), "--force", "--verify"}, 0, nullptr, true},
      {{"program", write("whole.hex", whole.c_str()), "--verify"}, 0, nullptr, true},
      {{"compare", (tmp.Path() / "none.hex").string()}, 1, "cannot open ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    sim::BoardSettings settings;
    // The filling 0x5A is neither the file's 01 at address 1 nor the FF of erased flash, so a
    // flash that was erased but not written shows up as well as one that was programmed.
    settings.devices[0].mcu.flash.assign(settings.devices[0].mcu.flash.size(), 0x5A);
    sim::SimBoard board(settings);
    const CliRun r = Cli(board, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.error != nullptr) {
      // The command's name is taken from the row because the last one runs compare, not program.
      EXPECT_EQ(r.err.rfind("vexlo-cli: " + c.args[0] + ": ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("reseted"), std::string::npos) << "the MCU was reset: " << r.out;
    }
    EXPECT_EQ(board.Mcu(0).Flash()[1], c.programmed ? 0x01 : 0x5A);
  }
}

}  // namespace
}  // namespace vexlo
