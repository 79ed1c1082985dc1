// vexlo-cli analyze and analyze-file end to end on the simulated board: every
// figure against the fault the scenario sets, limits files and the verdict,
// the JUnit file, the usage errors, and a recorded file read back.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sim/sim_board.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"
#include "support/tone_signals.h"

namespace vexlo {
namespace {

using nlohmann::json;
using testing::Cli;
using testing::CliRun;
using testing::Scenario;
using testing::TempDir;

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A figure of the JSON report: a channel's ("channels", row, key), a
// crosstalk cell ("crosstalkDb", i, j) or the clock ("clockPpm").
struct Expected {
  const char* what;
  std::function<json(const json&)> figure;
  double value;
  double tolerance;
};

json Channel(const json& report, int row, const char* key) { return report["channels"][row][key]; }

// "8,9,10,11": four SDK channels from `first` on.
std::string FourSdkChannels(int first) {
  std::string text;
  for (int k = 0; k < 4; ++k) text += (k == 0 ? "" : ",") + std::to_string(first + k);
  return text;
}

TEST(CliAnalyze, EachFigureLandsOnTheFaultTheScenarioSets) {
  const CliRun r = Cli({"--sim", Scenario("analysis-faults.json"), "analyze", "--channels", "0-5", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = json::parse(r.out);
  EXPECT_EQ(report["sampleRate"], 48000);
  EXPECT_EQ(report["verdict"], "NONE");
  // A 16-bit -6 dBFS sine reads 20 log10(32767/32768) below -6 dB, far
  // inside every tolerance here.
  const Expected expected[] = {
      {"channel 0: frequency", [](const json& j) { return Channel(j, 0, "frequencyHz"); }, 1000.0, 0.01},
      {"channel 0: level", [](const json& j) { return Channel(j, 0, "levelDbfs"); }, -6.0, 0.05},
      {"channel 0: its own delay", [](const json& j) { return Channel(j, 0, "delaySamples"); }, 0.0, 1e-9},
      {"channel 1: frequency", [](const json& j) { return Channel(j, 1, "frequencyHz"); }, 700.0, 0.01},
      {"channel 0 into 1 at -70 dB", [](const json& j) { return j["crosstalkDb"][0][1]; }, -70.0, 0.1},
      {"channel 2: level", [](const json& j) { return Channel(j, 2, "levelDbfs"); }, -3.0, 0.05},
      // -60 dBc third and -80 dBc second harmonic: 10 log10(1e-6 + 1e-8).
      {"channel 2: THD", [](const json& j) { return Channel(j, 2, "thdDb"); }, -59.957, 0.1},
      // Noise 74 dB below the tone, less the share outside 20 Hz-20 kHz
      // (10 log10(24000 / 19980)); 16-bit rounding adds 0.07 dB of noise.
      {"channel 3: SNR", [](const json& j) { return Channel(j, 3, "snrDb"); }, 74.8, 0.3},
      {"channel 4: DC", [](const json& j) { return Channel(j, 4, "dcOffset"); }, 0.01, 1e-4},
      // A -10 dBFS sine with 1 % DC: 10 log10(2 (0.1 / 2 + 0.0001)).
      {"channel 4: level, DC included", [](const json& j) { return Channel(j, 4, "levelDbfs"); }, -9.991, 0.05},
      {"channel 5: 0.25 samples behind channel 0", [](const json& j) { return Channel(j, 5, "delaySamples"); },
       0.25, 0.01},
      // A slow device clock (stamps 25 ppm long) delivers 25 ppm fewer samples.
      {"the clock", [](const json& j) { return j["clockPpm"]; }, -25.0, 0.5},
  };
  for (const Expected& e : expected) {
    const json figure = e.figure(report);
    ASSERT_TRUE(figure.is_number()) << e.what << ": " << figure;
    EXPECT_NEAR(figure.get<double>(), e.value, e.tolerance) << e.what;
  }
  // Tones of one frequency, or a tone that is not one's own, have no crosstalk figure.
  EXPECT_TRUE(report["crosstalkDb"][0][2].is_null());
  EXPECT_TRUE(report["crosstalkDb"][0][0].is_null());
  EXPECT_TRUE(Channel(report, 1, "delaySamples").is_null()) << "a tone of its own frequency";
  EXPECT_EQ(report["gaps"], json::array());
}

// Four channels of one device sample the same instants, so each one's true
// delay against the first is 0, whatever the stamps' jitter: placed by all
// of their stamps, they read 0 to the sample with 100 us of jitter (a
// tenth of a millisecond, symmetric or late), and within the uncertainty
// they state with 1 ms and 15 ms (a third of a packet); no gap is invented
// and the clock reads 0 within its own uncertainty. 5 s of a 997 Hz tone.
TEST(CliAnalyze, ChannelsOfOneDeviceLineUpWithinTheirStatedUncertainty) {
  const struct {
    const char* name;
    std::uint32_t jitterUs;
    sim::JitterShape shape;
    bool toTheSample;  // every delay 0 within half a sample
  } cases[] = {
      {"100 us either way", 100, sim::JitterShape::kSymmetric, true},
      {"100 us late", 100, sim::JitterShape::kLate, true},
      {"1 ms either way", 1000, sim::JitterShape::kSymmetric, false},
      {"1 ms late", 1000, sim::JitterShape::kLate, false},
      {"15 ms either way", 15000, sim::JitterShape::kSymmetric, false},
      {"15 ms late", 15000, sim::JitterShape::kLate, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSettings settings;
    settings.stream.timeScale = 20;
    settings.stream.stampJitterUs = c.jitterUs;
    settings.stream.stampJitterShape = c.shape;
    sim::ChannelSettings tone;
    tone.signal = {sim::SignalKind::Sine, 997.0, -6.0};
    settings.devices[0].channels = {tone, tone, tone, tone};
    sim::SimBoard board(settings);
    const CliRun r = Cli(board, {"analyze", "--channels", "0-3", "--limit", "5", "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["gaps"], json::array());
    for (int row = 1; row < 4; ++row) {
      const json delay = Channel(report, row, "delaySamples");
      const json uncertainty = Channel(report, row, "delayUncertaintySamples");
      ASSERT_TRUE(delay.is_number()) << row;
      ASSERT_TRUE(uncertainty.is_number()) << row;
      EXPECT_LE(std::abs(delay.get<double>()), uncertainty.get<double>() + 0.01) << row;
      if (c.toTheSample) {
        EXPECT_LT(std::abs(delay.get<double>()), 0.5) << row;
      }
    }
    ASSERT_TRUE(report["clockPpm"].is_number());
    ASSERT_TRUE(report["clockUncertaintyPpm"].is_number());
    EXPECT_LE(std::abs(report["clockPpm"].get<double>()), report["clockUncertaintyPpm"].get<double>());
  }
}

// A delay limit tighter than the alignment's uncertainty cannot be decided
// by this capture: UNDECIDED, never PASS or FAIL by chance, and the run
// exits 3; the first channel, the delays' own reference, passes.
TEST(CliAnalyze, ADelayLimitTighterThanTheAlignmentIsUndecided) {
  sim::BoardSettings settings;
  settings.stream.timeScale = 20;
  settings.stream.stampJitterUs = 1000;
  sim::ChannelSettings tone;
  tone.signal = {sim::SignalKind::Sine, 997.0, -6.0};
  settings.devices[0].channels = {tone, tone, tone};
  sim::SimBoard board(settings);
  TempDir dir;
  const auto limits = dir.Path() / "delay.json";
  WriteText(limits, R"({"delaySamples": {"min": -0.5, "max": 0.5}})");
  const CliRun r = Cli(board, {"analyze", "--channels", "0-2", "--json", "--limits", limits.string()});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  const json report = json::parse(r.out);
  EXPECT_EQ(report["verdict"], "INCONCLUSIVE");
  ASSERT_EQ(report["checks"].size(), 3u);
  EXPECT_EQ(report["checks"][0]["result"], "PASS");
  for (int row = 1; row < 3; ++row) {
    const json& check = report["checks"][row];
    ASSERT_TRUE(check["uncertainty"].is_number()) << check;
    EXPECT_GT(check["uncertainty"].get<double>(), 0.5) << check;
    EXPECT_EQ(check["result"], "UNDECIDED") << check;
  }
}

// Every figure of the whole faulty board, crosstalk included, is measured
// or given as below (above) the floor (ceiling) its capture allows: only
// the configured leak is a number, channel 3's noise hides what leaks into
// it, and no rounding residue or clamp value reaches the report. (Channel
// 0's leak is at 1 kHz, which channels 2 and 5 carry too: it counts as
// theirs as well, -73 dB against channel 2's -3 dBFS.)
TEST(CliAnalyze, FiguresPastTheFloorAreReportedAsSuch) {
  const CliRun r = Cli({"--sim", Scenario("analysis-faults.json"), "analyze", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = json::parse(r.out);
  const auto bound = [](const json& v) { return v.is_object() ? v.begin().value() : v; };
  for (int i = 0; i < 8; ++i) {
    for (const char* key : {"levelDbfs", "thdDb", "thdnDb", "snrDb", "noiseDbfs"}) {
      const json v = bound(Channel(report, i, key));
      ASSERT_TRUE(v.is_number()) << i << " " << key;
      EXPECT_GT(v.get<double>(), -200.0) << i << " " << key;
      EXPECT_LT(v.get<double>(), 200.0) << i << " " << key;
    }
    for (int j = 0; j < 8; ++j) {
      const json cell = report["crosstalkDb"][i][j];
      if (cell.is_null()) continue;
      if (j == 1 && (i == 0 || i == 2 || i == 5)) {
        EXPECT_NEAR(cell.get<double>(), i == 2 ? -73.0 : -70.0, 0.1) << i << " into 1";
        continue;
      }
      ASSERT_TRUE(cell.is_object() && cell.contains("below")) << i << " into " << j << ": " << cell;
      EXPECT_GT(cell["below"].get<double>(), -160.0) << i << " into " << j;
      EXPECT_LT(cell["below"].get<double>(), -90.0) << i << " into " << j;
    }
  }
  // Channel 3 carries noise at -80 dBFS: its floors stand well above the
  // quiet channels' (its own rounding only).
  EXPECT_GT(report["crosstalkDb"][1][3]["below"].get<double>(), report["crosstalkDb"][1][4]["below"].get<double>() + 15);
  EXPECT_NEAR(Channel(report, 3, "noiseDbfs").get<double>(), -80.8, 0.3);
  // Channel 2's noise is its 16-bit rounding, which its 1 kHz tone (a
  // period of 48 samples) puts on its harmonics: SNR past what the rounding
  // lets the capture show.
  EXPECT_TRUE(Channel(report, 2, "snrDb").contains("above")) << Channel(report, 2, "snrDb");
  EXPECT_EQ(report["band"], json::parse(R"({"lowHz": 20.0, "highHz": 20000.0, "weighting": "none"})"));
}

TEST(CliAnalyze, TheBandAndWeightingAreTheOnesAskedFor) {
  const CliRun r = Cli({"--sim", Scenario("analysis-faults.json"), "analyze", "--channels", "3", "--bandwidth",
                        "22-22000", "--weighting", "a", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = json::parse(r.out);
  EXPECT_EQ(report["band"], json::parse(R"({"lowHz": 22.0, "highHz": 22000.0, "weighting": "A"})"));
  // White noise through the A curve over 22 Hz-22 kHz loses about 1.7 dB
  // more than its flat share (IEC 61672's curve integrated over the band).
  const double weighted = Channel(report, 0, "noiseDbfs").get<double>();
  EXPECT_LT(weighted, -80.8) << weighted;
  EXPECT_GT(weighted, -84.0) << weighted;
  const CliRun text = Cli({"--sim", Scenario("analysis-faults.json"), "analyze", "--channels", "3", "--weighting", "a"});
  EXPECT_NE(text.out.find("THD+N, noise and SNR over 20-20000 Hz, weighting A\n"), std::string::npos) << text.out;
}

// 0: every check passed; 1: the board failed a limit; 3: the station
// could not measure or decide, never taken for a failed board.
TEST(CliAnalyze, AStationThatCannotMeasureOrDecideExitsThree) {
  TempDir dir;
  const auto limits = dir.Path() / "limits.json";
  const auto junit = dir.Path() / "junit.xml";
  // Into channel 3 nothing shows above its noise: a -120 dB crosstalk limit
  // can be neither passed nor failed.
  WriteText(limits, R"({"channels": {"3": {"crosstalkDb": {"max": -120}}}})");
  const CliRun undecided = Cli({"--sim", Scenario("analysis-faults.json"), "analyze", "--channels", "0-3", "--limits",
                                limits.string(), "--junit", junit.string()});
  EXPECT_EQ(undecided.status, 3) << undecided.out << undecided.err;
  EXPECT_NE(undecided.out.find("UNDECIDED channel 3 crosstalkDb below "), std::string::npos) << undecided.out;
  EXPECT_NE(undecided.out.find("verdict: INCONCLUSIVE\n"), std::string::npos) << undecided.out;
  const std::string xml = ReadText(junit);
  EXPECT_NE(xml.find(R"(failures="0" errors="1")"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<error type="undecided")"), std::string::npos) << xml;

  // Packets dropped: audio lost, figures that cannot be trusted.
  const CliRun lost = Cli({"--sim", Scenario("audio-faults.json"), "analyze", "--channels", "0-2", "--json"});
  EXPECT_EQ(lost.status, 3) << lost.err;
  EXPECT_NE(lost.err.find("vexlo-cli: analyze: channel 0 lost "), std::string::npos) << lost.err;
  EXPECT_FALSE(json::parse(lost.out)["measurementErrors"].empty());

  // No such device.
  const CliRun missing = Cli({"--sim", Scenario("analysis-faults.json"), "--board", "4", "analyze"});
  EXPECT_EQ(missing.status, 3) << missing.err;
  EXPECT_NE(missing.err.find("no such board"), std::string::npos) << missing.err;
}

TEST(CliAnalyze, TheDefaultBoardsTonesReadAsSet) {
  // Every channel of the default board: 250 Hz x (channel + 1) at -6 dBFS.
  const CliRun r = Cli({"--sim", Scenario("fast-all-channels.json"), "analyze", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = json::parse(r.out);
  ASSERT_EQ(report["channels"].size(), 8u);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(Channel(report, c, "channel"), c);
    EXPECT_NEAR(Channel(report, c, "frequencyHz").get<double>(), 250.0 * (c + 1), 0.01) << c;
    EXPECT_NEAR(Channel(report, c, "levelDbfs").get<double>(), -6.0, 0.05) << c;
    EXPECT_EQ(Channel(report, c, "clipped"), 0) << c;
  }
}

// Each board measures its own channels and every report says which SDK
// channels they are; a board whose channels the SDK's count cannot tell
// apart from another's is refused, not measured.
TEST(CliAnalyze, EachBoardMeasuresItsOwnChannelsAndNamesThem) {
  TempDir dir;
  const struct {
    const char* board;
    double hz;  // of channel 0; each next one 500 Hz higher
    double dbfs;
    int firstSdk;
  } cases[] = {{"0", 1000, -6, 0}, {"1", 3000, -20, 8}};
  std::vector<std::string> junits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    const auto junit = dir.Path() / (std::string("junit") + c.board + ".xml");
    const CliRun r = Cli({"--sim", Scenario("two-boards.json"), "--board", c.board, "analyze", "--channels", "0-3",
                          "--json", "--junit", junit.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["board"], std::stoi(c.board));
    ASSERT_EQ(report["channels"].size(), 4u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(Channel(report, k, "channel"), k);
      EXPECT_EQ(Channel(report, k, "sdkChannel"), c.firstSdk + k);
      EXPECT_NEAR(Channel(report, k, "frequencyHz").get<double>(), c.hz + 500.0 * k, 0.01) << k;
      EXPECT_NEAR(Channel(report, k, "levelDbfs").get<double>(), c.dbfs, 0.05) << k;
    }
    junits.push_back(ReadText(junit));
    const std::string sdk = FourSdkChannels(c.firstSdk);
    EXPECT_NE(junits.back().find(std::string(R"(<property name="board" value=")") + c.board + R"("/>)"),
              std::string::npos)
        << junits.back();
    EXPECT_NE(junits.back().find(R"(<property name="sdkChannels" value=")" + sdk + R"("/>)"), std::string::npos)
        << junits.back();
    const CliRun text = Cli({"--sim", Scenario("two-boards.json"), "--board", c.board, "analyze", "--channels", "0-3"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\nBoard " + std::string(c.board) + ", SDK channels " + sdk + "\n48000 Hz, 4 channels"),
              std::string::npos)
        << text.out;
  }
  EXPECT_NE(junits[0], junits[1]);

  const auto scenario = dir.Path() / "miscounted.json";
  WriteText(scenario, R"({"devices": [{}, {}], "sdk": {"channelCount": 8}, "stream": {"timeScale": 20}})");
  const CliRun refused = Cli({"--sim", scenario.string(), "--board", "1", "analyze"});
  EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("board 1's channels cannot be told apart from another board's: the SDK counts 8 "
                             "channels, the boards' own counts add up to 16"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out.find("Board 1"), std::string::npos) << "nothing measured: " << refused.out;
}

TEST(CliAnalyze, ALimitOneChannelMissesFailsThatRowAndItsTestCase) {
  TempDir dir;
  const auto limits = dir.Path() / "limits.json";
  const auto junit = dir.Path() / "junit.xml";
  WriteText(limits, R"({"thdDb": {"max": -70}, "frequencyHz": {"min": 100}})");
  const CliRun r = Cli({"--sim", Scenario("analysis-faults.json"), "analyze", "--channels", "0-5", "--limits",
                        limits.string(), "--junit", junit.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) {
    if (line.rfind("  ", 0) == 0 && line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[2]))) {
      rows.push_back(line);
    }
  }
  ASSERT_GE(rows.size(), 6u) << r.out;
  for (std::size_t c = 0; c < 6; ++c) {
    const bool fails = c == 2;
    EXPECT_EQ(rows[c].substr(rows[c].size() - 4), fails ? "FAIL" : "PASS") << rows[c];
  }
  EXPECT_NE(r.out.find("FAIL channel 2 thdDb "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("verdict: FAIL\n"), std::string::npos);

  const std::string xml = ReadText(junit);
  EXPECT_NE(xml.find(R"(tests="12" failures="1")"), std::string::npos) << xml;
  const std::size_t failed = xml.find(R"(classname="vexlo-cli analyze.channel2" name="thdDb" time="0">)");
  ASSERT_NE(failed, std::string::npos) << xml;
  EXPECT_EQ(xml.find("<failure", failed), xml.find("<failure")) << "the only failure is channel 2's THD";

  WriteText(limits, R"({"thdDb": {"max": -50}})");
  const CliRun pass = Cli({"--sim", Scenario("analysis-faults.json"), "analyze", "--channels", "0-5", "--json",
                           "--limits", limits.string()});
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_EQ(json::parse(pass.out)["verdict"], "PASS");
}

TEST(CliAnalyze, UsageAndLimitsFileErrorsExitTwoBeforeAnyCapture) {
  TempDir dir;
  const auto bad = dir.Path() / "bad.json";
  WriteText(bad, R"({"channels": {"2": {"thdDb": {"max": "low"}}}})");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"analyze", "--limit", "0"}, "--limit: must be at least 1 second"},
      {{"analyze", "--channels", "3-1"}, "--channels: the range 3-1 runs backwards"},
      {{"analyze", "--channels", "0-8"}, "--channels: the device has no channel 8 (it has 8)"},
      {{"analyze", "--limits", bad.string()}, bad.string() + ": channels.2.thdDb.max: must be a number"},
      {{"analyze", "--limits", (dir.Path() / "none.json").string()}, "none.json: cannot be read"},
      {{"analyze", "extra"}, "analyze takes 0 argument(s)"},
      {{"analyze-file"}, "analyze-file takes 1 argument(s)"},
      {{"analyze", "--bandwidth", "20"}, "--bandwidth: '20' is not a band (LOW-HIGH in Hz, e.g. 20-20000)"},
      {{"analyze", "--bandwidth", "20000-20"}, "--bandwidth: '20000-20' has its high edge at or under its low one"},
      {{"analyze", "--bandwidth", "-20-200"}, "--bandwidth: '-20-200' is not a band"},
      {{"analyze", "--weighting", "c"}, "--weighting: 'c' is not a weighting (a or none)"},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.message;
  }
}

#if VEXLO_HAVE_SNDFILE
// A 32-bit float WAV file of interleaved frames, written by hand.
void WriteFloatWav(const std::filesystem::path& file, std::uint32_t channels, std::uint32_t rate,
                   const std::vector<float>& samples) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 4);
  bytes += "RIFF";
  put(36 + data, 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(3, 2);  // IEEE float
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * 4, 4);
  put(channels * 4, 2);
  put(32, 2);
  bytes += "data";
  put(data, 4);
  for (const float x : samples) {
    std::uint32_t word = 0;
    std::memcpy(&word, &x, 4);
    put(word, 4);
  }
  WriteText(file, bytes);
}

// Samples that are not numbers cannot be measured: the channel has no
// figures, the run is INCONCLUSIVE with the channel and the count named, and
// no limit passes on them; the other channel is measured as ever.
TEST(CliAnalyze, SamplesThatAreNotNumbersCannotBeMeasured) {
  TempDir dir;
  const auto limits = dir.Path() / "limits.json";
  WriteText(limits, R"({"levelDbfs": {"max": 0}})");
  const std::uint32_t rate = 48000;
  const struct {
    const char* name;
    std::function<float(std::size_t frame, float tone)> channel1;
    const char* error;
  } cases[] = {
      {"one infinity", [](std::size_t n, float x) { return n == 1000 ? std::numeric_limits<float>::infinity() : x; },
       "channel 1 has 1 of its 48000 samples that are not numbers (NaN or infinite): it cannot be measured"},
      {"NaN every 100",
       [](std::size_t n, float x) { return n % 100 == 0 ? std::numeric_limits<float>::quiet_NaN() : x; },
       "channel 1 has 480 of its 48000 samples that are not numbers (NaN or infinite): it cannot be measured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> frames;
    for (std::size_t n = 0; n < rate; ++n) {
      const double t = static_cast<double>(n) / rate;
      const auto tone = static_cast<float>(0.5 * std::sin(2 * 3.141592653589793 * 1000.0 * t));
      frames.push_back(tone);
      frames.push_back(c.channel1(n, tone));
    }
    const auto wav = dir.Path() / "bad-samples.wav";
    WriteFloatWav(wav, 2, rate, frames);
    const CliRun r = Cli({"analyze-file", wav.string(), "--json", "--limits", limits.string()});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("vexlo-cli: analyze-file: ") + c.error), std::string::npos) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["verdict"], "INCONCLUSIVE");
    EXPECT_TRUE(Channel(report, 1, "levelDbfs").is_null());
    EXPECT_TRUE(Channel(report, 1, "peakDbfs").is_null());
    EXPECT_TRUE(report["crosstalkDb"][0][1].is_null());
    EXPECT_NEAR(Channel(report, 0, "levelDbfs").get<double>(), -6.02, 0.01) << "the finite channel is measured";
    for (const auto& check : report["checks"]) {
      if (check["channel"] == 1) {
        EXPECT_NE(check["result"], "PASS") << check.dump();
      }
    }
  }
}

// A 10 kHz tone whose -60 dBc 2nd harmonic lies on the band's edge, over
// white noise at -80 dBFS: the harmonic is taken out whole and the noise is
// what is left (SNR about 75 dB), so a board that must reach 90 dB fails
// its limit, exit 1.
TEST(CliAnalyze, AHarmonicOnTheBandsEdgeLeavesTheNoiseAsItIs) {
  TempDir dir;
  const auto limits = dir.Path() / "limits.json";
  WriteText(limits, R"({"snrDb": {"min": 90}})");
  const std::uint32_t rate = 48000;
  testing::Noise noise(3);
  std::vector<float> frames;
  for (std::size_t n = 0; n < 2 * rate; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double x = 0.5 * std::cos(2 * 3.141592653589793 * 10000.0 * t) +
                     0.0005 * std::cos(2 * 3.141592653589793 * 20000.0 * t + 1.0) + 1e-4 * noise.Gaussian();
    frames.push_back(static_cast<float>(x));
  }
  const auto wav = dir.Path() / "edge.wav";
  WriteFloatWav(wav, 1, rate, frames);
  const CliRun r = Cli({"analyze-file", wav.string(), "--json", "--limits", limits.string()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const json report = json::parse(r.out);
  EXPECT_EQ(report["verdict"], "FAIL");
  // -80 dBFS of noise (RMS 1e-4) keeps 19980 / 24000 of itself in the band.
  const double snr = 10.0 * std::log10(0.125 / (1e-8 * 19980.0 / 24000.0));
  EXPECT_NEAR(Channel(report, 0, "snrDb").get<double>(), snr, 0.1);
  EXPECT_NEAR(Channel(report, 0, "thdDb").get<double>(), -60.0, 0.01);
}

// A file longer than a block of the analysis is read and analysed a block
// at a time: every frame counts once. 140 s at 8 kHz, two blocks of 70 s;
// the tone a fifth as strong in the second (a block lost or read twice
// moves the level by a decibel or more, a block astride the change has no
// steady tone), an offset from frame 700,000 on and one large sample.
TEST(CliAnalyze, ALongFileIsAnalysedInBlocksWithEveryFrameCountedOnce) {
  TempDir dir;
  const std::uint32_t rate = 8000;
  const std::size_t frames = 140 * rate;
  std::vector<float> samples(frames);
  double squares = 0.0, squaresFirst100 = 0.0;
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    double x = (n >= 560000 ? 0.1 : 0.5) * std::cos(2 * 3.141592653589793 * 440.0 * t) + (n >= 700000 ? 0.01 : 0.0);
    if (n == 900000) x = 0.9;
    samples[n] = static_cast<float>(x);
    squares += static_cast<double>(samples[n]) * samples[n];
    if (n < 100 * rate) squaresFirst100 += static_cast<double>(samples[n]) * samples[n];
  }
  const auto wav = dir.Path() / "long.wav";
  WriteFloatWav(wav, 1, rate, samples);
  const CliRun r = Cli({"analyze-file", wav.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = json::parse(r.out);
  // As printed: to a hundredth of a dB, five decimals of the offset.
  EXPECT_NEAR(Channel(report, 0, "levelDbfs").get<double>(), 10.0 * std::log10(2.0 * squares / frames), 0.006);
  EXPECT_NEAR(Channel(report, 0, "peakDbfs").get<double>(), 20.0 * std::log10(0.9), 0.006);
  EXPECT_NEAR(Channel(report, 0, "dcOffset").get<double>(), 0.01 * 420000.0 / frames, 1e-5);
  EXPECT_NEAR(Channel(report, 0, "frequencyHz").get<double>(), 440.0, 1e-4);
  // With --limit, the first 100 s: the large sample is past them.
  const CliRun some = Cli({"analyze-file", wav.string(), "--json", "--limit", "100"});
  ASSERT_EQ(some.status, 0) << some.err;
  const json part = json::parse(some.out);
  EXPECT_NEAR(Channel(part, 0, "levelDbfs").get<double>(), 10.0 * std::log10(2.0 * squaresFirst100 / (100 * rate)),
              0.006);
  EXPECT_NEAR(Channel(part, 0, "peakDbfs").get<double>(), 20.0 * std::log10(0.5), 0.006);
}

TEST(CliAnalyze, ARecordedFileReadsAsTheCaptureDid) {
  TempDir dir;
  const auto wav = dir.Path() / "faults.wav";
  const CliRun rec = Cli({"--sim", Scenario("analysis-faults.json"), "record", "--channels", "0-5", "--limit", "2",
                          wav.string()});
  ASSERT_EQ(rec.status, 0) << rec.err;
  const CliRun r = Cli({"analyze-file", wav.string(), "--json", "--limit", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = json::parse(r.out);
  EXPECT_EQ(report["sampleRate"], 48000);
  ASSERT_EQ(report["channels"].size(), 6u);
  EXPECT_NEAR(Channel(report, 0, "frequencyHz").get<double>(), 1000.0, 0.01);
  EXPECT_NEAR(Channel(report, 2, "thdDb").get<double>(), -59.957, 0.1);
  EXPECT_NEAR(Channel(report, 5, "delaySamples").get<double>(), 0.25, 0.01);
  EXPECT_NEAR(report["crosstalkDb"][0][1].get<double>(), -70.0, 0.1);
  EXPECT_TRUE(report["clockPpm"].is_null()) << "a file keeps no stamps";

  // Only the channels listed, and the seconds asked for, are read: each
  // row holds its own channel's samples.
  const CliRun some = Cli({"analyze-file", wav.string(), "--json", "--channels", "2,5", "--limit", "1"});
  ASSERT_EQ(some.status, 0) << some.err;
  const json part = json::parse(some.out);
  EXPECT_EQ(Channel(part, 1, "channel"), 5);
  EXPECT_NEAR(Channel(part, 0, "thdDb").get<double>(), -59.957, 0.1);
  EXPECT_NEAR(Channel(part, 1, "delaySamples").get<double>(), 0.25, 0.01);

  // A file that cannot be read, or holds no audio, is the station's
  // failure, not the board's.
  const auto text = dir.Path() / "notes.wav";
  WriteText(text, "not a sound file at all\n");
  const auto truncated = dir.Path() / "truncated.wav";
  WriteText(truncated, ReadText(wav).substr(0, 44));
  for (const auto& file : {dir.Path() / "none.wav", text, truncated}) {
    const CliRun bad = Cli({"analyze-file", file.string()});
    EXPECT_EQ(bad.status, 3) << file << bad.out << bad.err;
    EXPECT_NE(bad.err.find("vexlo-cli: analyze-file: "), std::string::npos) << bad.err;
  }
}
#endif

}  // namespace
}  // namespace vexlo
