// vexlo-cli's audio commands end to end on the simulated board: channel
// set-up, switch lines and attenuation, captures in scaled time with their
// status lines, figures and recordings, and the all-channel test.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/all_chan_list.h"
#include "support/temp_dir.h"
#include "core/audio/audio_eval.h"
#include "support/cli_run.h"
#include "core/sim/sim_audio.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_scenario.h"

namespace vexlo {
namespace {

using testing::Cli;
using testing::CliRun;
using testing::Scenario;

sim::BoardSettings Fast(sim::BoardSettings settings = {}) {
  settings.stream.timeScale = 100.0;
  return settings;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint32_t U16At(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- capture ----

TEST(CliAudio, CaptureStopsAtTheLimitWithOneStatusLinePerSecond) {
  testing::TempDir dir;
  const auto wav = dir.Path() / "out.wav";
  const CliRun r = Cli({"--sim", Scenario("fast-audio.json"), "capture", "0", "--limit", "10", "--wav", wav.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u + 10u + 4u) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find("t=1s")),
            "Board 0, channel 0: SDK channel 4\n"
            "Allocate 360MB (~1 hour at 48000Hz/16bits)\nCapture Start success ch 0\nPacketTime 42.667[ms]\n");
  for (int s = 1; s <= 10; ++s) {
    EXPECT_EQ(lines[3 + s].rfind("t=" + std::to_string(s) + "s packets=", 0), 0u) << lines[3 + s];
  }
  // A clean stream: 235 packets of 4096 bytes make the ten seconds, on time.
  EXPECT_EQ(lines[13].substr(0, lines[13].find(" level=")), "t=10s packets=235 drop=0 jitter=0/0/0");
  EXPECT_EQ(r.out.substr(r.out.find("Write to file")),
            "Write to file 962560 bytes  (Lost 0 bytes)\nCaptured time 10.026667(sec)  Sample Rate 48000.000\n"
            "Free memory\nCapture Stop success ch:0\n");
}

// The file holds exactly the stream's bytes, from the packet after the
// first one (which only sets the time origin), in the channel's format.
TEST(CliAudio, RecordingHoldsTheStreamAfterItsFirstPacket) {
  const struct {
    const char* name;
    std::vector<std::string> setParams;  // run first when not empty
    sim::AudioParams params;
    std::uint32_t bytes;
  } cases[] = {
      {"defaults", {}, {48000, 16, 1, 8, 4096}, 235 * 4096},
      {"8 bits at 16000 Hz", {"set-params", "16000", "8", "8", "1000"}, {16000, 8, 1, 8, 1000}, 160 * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto wav = dir.Path() / "rec.wav";
    sim::SimBoard board(Fast());
    if (!c.setParams.empty()) {
      ASSERT_EQ(Cli(board, c.setParams).status, 0);
    }
    const CliRun r = Cli(board, {"--json", "capture", "0", "--wav", wav.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["recordedBytes"], c.bytes);

    const std::vector<std::uint8_t> file = ReadFile(wav);
    ASSERT_EQ(file.size(), 44u + c.bytes);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(U16At(file, 22), 1u) << "mono";
    EXPECT_EQ(U32At(file, 24), c.params.sampleRate);
    EXPECT_EQ(U16At(file, 34), c.params.bits);
    EXPECT_EQ(U32At(file, 40), c.bytes);

    // List channel 0 captures the SDK channel the window maps it to.
    std::vector<std::uint8_t> expected(c.bytes);
    sim::GeneratePacket(sim::DefaultChannelSettings(audio::StreamChannelOf(0)), c.params, 1, expected);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44)) << "recorded bytes differ";
  }
}

TEST(CliAudio, JsonCarriesTheCaptureFiguresAndNoStatusLines) {
  // Every tenth packet arrives empty: refused (a drop), and its time missing
  // from the stream shows as a jitter of one packet each.
  sim::BoardSettings settings = Fast();
  settings.stream.emptyEvery = 10;
  sim::SimBoard board(settings);
  testing::TempDir dir;
  const auto wav = dir.Path() / "faults.wav";
  const CliRun r = Cli(board, {"--json", "capture", "0", "--wav", wav.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto j = nlohmann::json::parse(r.out);  // nothing but the object
  EXPECT_EQ(j["packets"], 235);
  EXPECT_EQ(j["drops"], 26);  // packets 10 to 260 of the 262 the ten seconds took
  // The jitter truncates a quotient of counter ticks: where the counter's
  // ticks are not whole bytes (10 MHz on Windows) it can come one byte short.
  for (const char* key : {"jitterCur", "jitterMax"}) {
    EXPECT_LE(j[key].get<int>(), 26 * 4096) << key;
    EXPECT_GE(j[key].get<int>(), 26 * 4096 - 1) << key;
  }
  EXPECT_EQ(j["jitterMin"], 0);
  EXPECT_EQ(j["seconds"], 10);
  EXPECT_EQ(j["bytes"], 235 * 4096);
  EXPECT_EQ(j["recordedBytes"], 235 * 4096);
  ASSERT_TRUE(j["level"].is_number());
  EXPECT_NEAR(j["level"].get<double>(), -6.0, 0.05);  // the simulated -6 dB sine
  EXPECT_EQ(j["file"], wav.string());
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["info"].get<std::string>().rfind("Write to file 962560 bytes  (Lost 0 bytes)\n", 0), 0u);
}

TEST(CliAudio, CaptureFailuresExitOne) {
  struct Case {
    const char* name;
    sim::BoardSettings settings;
    std::vector<std::string> args;
    const char* inOut;
    const char* inErr;
  };
  sim::BoardSettings streamOpenFails = Fast();
  streamOpenFails.devices[0].channelOpenFails = {audio::StreamChannelOf(0)};
  sim::BoardSettings silent = Fast();
  silent.stream.dropEvery = 1;  // no packet ever arrives; the guard stops after a few seconds
  sim::BoardSettings noDetail = Fast();
  noDetail.devices[0].deviceDetailFails = true;
  sim::BoardSettings noChannels = Fast();
  noChannels.devices[0].audioChannels = 0;
  testing::TempDir dir;
  const std::string unwritable = (dir.Path() / "no-such-folder" / "x.wav").string();
  const Case cases[] = {
      {"stream channel does not open", streamOpenFails, {"capture", "0"}, "Capture ERROR\n", ""},
      {"file cannot be written", Fast(), {"capture", "0", "--wav", unwritable}, "Write to file FAIL\n", ""},
      {"no packets", silent, {"capture", "0"}, "Capture Stop success ch:0\n", "no packet arrived for 5 s"},
      {"no device detail", noDetail, {"capture", "0"}, "", "Error Get Device description\nContinue not possible\n"},
      {"no channels", noChannels, {"channels"}, "", "No audio channels\nContinue not possible\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimBoard board(c.settings);
    const CliRun r = Cli(board, c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
  }
}

void IgnoreSignal(int) {}

// Ctrl-C is the capture's Stop: the recording is still written, and the
// handler that was there before comes back.
TEST(CliAudio, InterruptStopsTheCaptureAndWritesTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows C runtime resets a handler to the default at each raise, and a second raise ends the process";
#endif
  const auto previous = std::signal(SIGINT, IgnoreSignal);
  testing::TempDir dir;
  const auto wav = dir.Path() / "stopped.wav";
  sim::SimBoard board;  // real time, and a limit an hour away
  std::atomic<bool> done{false};
  // Until the run ends: before and after its handler is in place the test's own takes the signal.
  std::thread interrupter([&done] {
    while (!done.load()) {
      std::raise(SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const CliRun r = Cli(board, {"capture", "0", "--limit", "3600", "--wav", wav.string()});
  done = true;
  interrupter.join();
  EXPECT_EQ(std::signal(SIGINT, previous), &IgnoreSignal) << "the CLI's handler was left behind";

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  const std::size_t at = r.out.find("Write to file ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Capture Stop success ch:0\n", at), std::string::npos) << r.out;
  const std::uint32_t written = std::stoul(r.out.substr(at + 14));
  const std::vector<std::uint8_t> file = ReadFile(wav);
  ASSERT_EQ(file.size(), 44u + written);
  EXPECT_EQ(U32At(file, 40), written);
}

// ---- test-all ----

// Ten seconds of 48000 Hz 16-bit audio in 4096-byte packets take 235.
constexpr std::uint64_t kTenSecondsOfPackets = 235;

// Whatever the time scale and however busy the machine, the list comes out
// the same: the channels run on one sample clock.
TEST(CliAudio, TestAllStopsAtTheLimitAndPrintsTheList) {
  for (const double scale : {20.0, 100.0, 1000.0}) {
    SCOPED_TRACE(scale);
    sim::BoardSettings settings;
    settings.stream.timeScale = scale;
    sim::SimBoard board(settings);
    const CliRun r = Cli(board, {"test-all", "--limit", "10"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 10u) << r.out;
    // Queue lines first, if the run took a second or more of wall time,
    // then the board's channels and the list.
    const std::size_t table = lines.size() - 9;
    EXPECT_EQ(lines[table - 1], "Testing board 0, SDK channels 0-7");
    for (std::size_t i = 0; i + 1 < table; ++i) {
      EXPECT_EQ(lines[i].rfind("t=" + std::to_string(i + 1) + "s cur: ", 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find("    max: "), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[table], "Chan  Jcur  Jmin  Jmax  Packets  Drop  Rate[B/s]");
    std::vector<std::vector<std::string>> rows;
    for (std::size_t c = 0; c < 8; ++c) {
      const std::string& row = lines[table + 1 + c];
      SCOPED_TRACE(row);
      EXPECT_EQ(row.size(), lines[table].size()) << "columns out of line";
      std::istringstream cells(row);
      rows.emplace_back(std::istream_iterator<std::string>(cells), std::istream_iterator<std::string>());
      ASSERT_EQ(rows.back().size(), 7u);
      EXPECT_EQ(rows.back()[0], std::to_string(c));
      EXPECT_EQ(rows.back()[6].size() - rows.back()[6].find('.'), 4u) << "three decimals, as the list shows the rate";
    }
    EXPECT_EQ(testing::FinalListFaults(rows, 48000.0, kTenSecondsOfPackets), "") << r.out;
  }
}

TEST(CliAudio, TestAllJsonCarriesEachChannelsFiguresAsNumbers) {
  // The default limit, 10 s.
  const CliRun r = Cli({"--json", "--sim", Scenario("fast-all-channels.json"), "test-all"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto j = nlohmann::json::parse(r.out);  // nothing but the object
  ASSERT_TRUE(j["queueMax"].is_number_integer());
  EXPECT_GE(j["queueMax"].get<int>(), 1);
  EXPECT_EQ(j["board"], 0);
  ASSERT_EQ(j["rows"].size(), 8u);
  std::vector<std::vector<std::string>> rows;
  for (std::size_t c = 0; c < 8; ++c) {
    const auto& row = j["rows"][c];
    SCOPED_TRACE(row.dump());
    for (const char* key : {"chan", "sdkChannel", "jcur", "jmin", "jmax", "packets", "drop", "rate"}) {
      EXPECT_TRUE(row[key].is_number()) << key;
    }
    EXPECT_EQ(row["chan"], c);
    EXPECT_EQ(row["sdkChannel"], c) << "board 0";
    std::vector<std::string>& cells = rows.emplace_back();
    for (const char* key : {"chan", "jcur", "jmin", "jmax", "packets", "drop"}) {
      cells.push_back(std::to_string(row[key].get<std::int64_t>()));
    }
    cells.push_back(std::to_string(row["rate"].get<double>()));
  }
  EXPECT_EQ(testing::FinalListFaults(rows, 48000.0, kTenSecondsOfPackets), "") << r.out;
}

// On board 1, capture and test-all take board 1's channels and say so:
// listed channel 0 streams the board's channel 4, SDK channel 12, at
// board 1's level; the test's rows are SDK channels 8 to 15.
TEST(CliAudio, CaptureAndTestAllOnABoardTakeItsOwnChannels) {
  const CliRun capture = Cli({"--json", "--sim", Scenario("two-boards.json"), "--board", "1", "capture", "0", "--limit",
                              "10"});
  ASSERT_EQ(capture.status, 0) << capture.out << capture.err;
  const auto c = nlohmann::json::parse(capture.out);
  EXPECT_EQ(c["board"], 1);
  EXPECT_EQ(c["channel"], 0);
  EXPECT_EQ(c["sdkChannel"], 12);
  EXPECT_NEAR(c["level"].get<double>(), -20.0, 0.01);

  const CliRun text = Cli({"--sim", Scenario("two-boards.json"), "--board", "1", "capture", "0", "--limit", "10"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("Board 1, channel 0: SDK channel 12\n", 0), 0u) << text.out;

  const CliRun test = Cli({"--json", "--sim", Scenario("two-boards.json"), "--board", "1", "test-all"});
  ASSERT_EQ(test.status, 0) << test.out << test.err;
  const auto t = nlohmann::json::parse(test.out);
  EXPECT_EQ(t["board"], 1);
  for (std::size_t row = 0; row < 8; ++row) {
    EXPECT_EQ(t["rows"][row]["sdkChannel"], 8 + row);
    EXPECT_GT(t["rows"][row]["packets"].get<int>(), 0) << row;
  }
}

// Stopped from outside, the test still shows its list; only a silent stream is a failure.
TEST(CliAudio, TestAllStopsEarlyOnCtrlCOrSilence) {
  const auto previous = std::signal(SIGINT, IgnoreSignal);
  sim::BoardSettings silent = Fast();
  silent.stream.dropEvery = 1;  // no packet ever arrives
  const struct {
    const char* name;
    sim::BoardSettings settings;
    bool interrupt;
    int status;
    const char* inErr;
  } cases[] = {
      {"silent", silent, false, 1, "vexlo-cli: test-all: no notification arrived for 5 s, stopping\n"},
      {"Ctrl-C", {}, true, 0, "vexlo-cli: test-all: interrupted, stopping\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (c.interrupt) {
      GTEST_SKIP() << "the Windows C runtime resets a handler to the default at each raise, and a second raise ends the process";
    }
#endif
    sim::SimBoard board(c.settings);  // real time and an hour's limit for Ctrl-C
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
      while (c.interrupt && !done.load()) {
        std::raise(SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    const CliRun r = Cli(board, {"test-all", "--limit", "3600"});
    done = true;
    interrupter.join();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.inErr);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 9u) << r.out;
    EXPECT_EQ(lines[lines.size() - 9], "Chan  Jcur  Jmin  Jmax  Packets  Drop  Rate[B/s]");
  }
  EXPECT_EQ(std::signal(SIGINT, previous), &IgnoreSignal) << "the CLI's handler was left behind";
}

// ---- set-up commands ----

TEST(CliAudio, SetParamsReachesEveryChannel) {
  sim::SimBoard board(Fast());
  // Volume keeps its low four bits and the packet length stops at 8192, as in the window.
  const CliRun set = Cli(board, {"--json", "set-params", "16000", "8", "20", "9000"});
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  const auto j = nlohmann::json::parse(set.out);
  EXPECT_EQ(j["info"], "Set params success");
  EXPECT_EQ(j["volume"], 4);
  EXPECT_EQ(j["packetLen"], 8192);

  const CliRun list = Cli(board, {"--json", "channels"});
  ASSERT_EQ(list.status, 0) << list.err;
  const auto channels = nlohmann::json::parse(list.out);
  ASSERT_EQ(channels.size(), 8u);
  for (const auto& c : channels) {
    EXPECT_EQ(c["rate"], 16000) << c;
    EXPECT_EQ(c["bits"], 8) << c;
    EXPECT_EQ(c["volume"], 4) << c;
    EXPECT_EQ(c["packetLen"], 8192) << c;
    EXPECT_EQ(c["status"], 1) << c;
  }
  const std::vector<std::string> text = Lines(Cli(board, {"channels"}).out);
  ASSERT_EQ(text.size(), 24u);
  EXPECT_EQ(text[1], "16000hz 8bit mono=1 vol=4 pack=8192");
}

TEST(CliAudio, ChannelsFollowTheListOrder) {
  // The list sorts its entries as text.
  sim::BoardSettings settings = Fast();
  settings.devices[0].audioChannels = 11;
  sim::SimBoard board(settings);
  const CliRun r = Cli(board, {"--json", "channels"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  std::vector<int> order;
  for (const auto& c : j) order.push_back(c["channel"]);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(j[2]["info"], "Select channel 10/audio channels=11\n48000hz 16bit mono=1 vol=8 pack=4096\nStatus 1");
  EXPECT_EQ(j[2]["status"], 1);
  // Channels past the eighth have no switch lines: no levels, not the previous channel's.
  EXPECT_TRUE(j[2]["gainSw"].is_null());
  EXPECT_EQ(j[1]["gainSw"], 0);
  const std::vector<std::string> text = Lines(Cli(board, {"channels"}).out);
  ASSERT_EQ(text.size(), 33u);
  EXPECT_EQ(text[6], "Select channel 10/audio channels=11");
}

TEST(CliAudio, ChannelThatDoesNotOpenShowsNoFiguresAndFails) {
  sim::BoardSettings settings = Fast();
  settings.devices[0].channelOpenFails = {3};
  sim::SimBoard board(settings);
  const CliRun r = Cli(board, {"--json", "channels"});
  EXPECT_EQ(r.status, 1);
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 8u);
  EXPECT_EQ(j[3]["info"], "Channel opening ERROR");
  EXPECT_TRUE(j[3]["rate"].is_null()) << "the previous channel's figures";
  EXPECT_TRUE(j[3]["gainSw"].is_null());
  EXPECT_EQ(j[3]["status"], 0);
  EXPECT_EQ(j[4]["status"], 1);
  const CliRun text = Cli(board, {"channels"});
  EXPECT_EQ(text.status, 1);
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[9], "Channel opening ERROR");
}

TEST(CliAudio, SwitchLinesAndAttenuationReachTheBoard) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* info;
    std::function<bool(const sim::SimBoard&)> changed;
  };
  const Case cases[] = {
      {{"gain", "2", "1"}, 0, "Update Gain_SW(GPIO[12]=1) Ok", [](auto& b) { return b.LineLevel(0, 12); }},
      {{"mic", "5", "1"}, 0, "Update Mic_ON(GPIO[35]=1) Ok", [](auto& b) { return b.LineLevel(0, 35); }},
      {{"--board", "1", "gain", "0", "1"}, 0, "Update Gain_SW(GPIO[8]=1) Ok",
       [](auto& b) { return b.LineLevel(1, 8) && !b.LineLevel(0, 8); }},
      {{"gain", "7", "0"}, 0, "Update Gain_SW(GPIO[38]=0) Ok", [](auto& b) { return !b.LineLevel(0, 38); }},
      {{"att-set", "3", "100"}, 0, "Update atenuation Ok", [](auto& b) { return b.Mcu(0).Attenuation(3) == 100; }},
      {{"att-set", "6", "500"}, 0, "Update atenuation Ok", [](auto& b) { return b.Mcu(0).Attenuation(6) == 127; }},
      // Channel 9 has no switch line and no attenuation on the MCU.
      {{"gain", "9", "1"}, 1, "Update ERROR", [](auto&) { return true; }},
      {{"att-set", "9", "5"}, 1, "Update ERROR", [](auto&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    sim::BoardSettings settings;
    settings.devices[0].audioChannels = 10;
    sim::SimBoard board(settings);
    const CliRun r = Cli(board, c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, std::string(c.info) + "\n");
    EXPECT_TRUE(c.changed(board));
  }
}

TEST(CliAudio, UsageErrorsExitTwoAndPrintNothing) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"capture", "8"}, "CH: the device has no channel 8 (it has 8)"},
      {{"capture", "x"}, "CH: Enter a positive integer."},
      {{"capture", "0", "--period", "5ms"}, "--period: must be 100ms, 10ms or 1ms"},
      {{"capture", "0", "--limit", "ten"}, "--limit: Enter a positive integer."},
      {{"capture", "0", "--rate", "1"}, "capture: unknown option --rate"},
      {{"test-all", "--limit", "10s"}, "--limit: Enter a positive integer."},
      {{"test-all", "0"}, "test-all takes 0 argument(s)"},
      {{"set-params", "48001", "16", "8", "4096"}, "RATE: must be one of 8000, 16000, 32000, 44100, 48000"},
      {{"set-params", "48000", "12", "8", "4096"}, "BITS: must be 8 or 16"},
      {{"set-params", "48000", "16", "-1", "4096"}, "VOLUME: Enter a positive integer."},
      {{"set-params", "48000", "16", "8"}, "set-params takes 4 argument(s)"},
      {{"gain", "0", "2"}, "gain: the line level must be 0 or 1"},
      {{"mic", "12", "1"}, "CH: the device has no channel 12 (it has 8)"},
      {{"att-set", "0", "1.5"}, "VALUE: Enter a positive integer."},
  };
  for (const auto& c : cases) {
    sim::SimBoard board;
    const CliRun r = Cli(board, c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A kept board is the board: a scenario cannot replace it.
  sim::SimBoard board;
  EXPECT_EQ(Cli(board, {"--sim", Scenario("fast-audio.json"), "channels"}).status, 2);
}

}  // namespace
}  // namespace vexlo
