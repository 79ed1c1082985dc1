// vexlo-cli record end to end on the simulated board: the file's channels,
// rate and length, the status lines, the figures and the gap log, the usage
// and file errors, and files that stay readable when the program is killed
// or its file cannot grow.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cli_run.h"
#include "support/temp_dir.h"
#include "core/sim/sim_board.h"

#if VEXLO_HAVE_SNDFILE
#include <sndfile.h>

#include "core/capture/sound_file.h"
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vexlo {
namespace {

using testing::Cli;
using testing::CliRun;

// Usage errors come before any file or capture, with or without libsndfile.
TEST(CliRecord, UsageErrorsExitTwoAndPrintNothing) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"record", "x.wav"}, "record: --channels LIST is required"},
      {{"record", "--channels", "", "x.wav"}, "--channels: '' is not a channel list such as 0-7, 0,2,5 or 1-3,6"},
      {{"record", "--channels", "a", "x.wav"}, "--channels: 'a' is not a channel list"},
      {{"record", "--channels", "0,,1", "x.wav"}, "--channels: '0,,1' is not a channel list"},
      {{"record", "--channels", "1-", "x.wav"}, "--channels: '1-' is not a channel list"},
      {{"record", "--channels", "-1", "x.wav"}, "--channels: '-1' is not a channel list"},
      {{"record", "--channels", "0-2-4", "x.wav"}, "--channels: '0-2-4' is not a channel list"},
      {{"record", "--channels", "3-1", "x.wav"}, "--channels: the range 3-1 runs backwards"},
      {{"record", "--channels", "0", "--limit", "0", "x.wav"}, "--limit: must be at least 1 second"},
      {{"record", "--channels", "0", "--limit", "1s", "x.wav"}, "--limit: Enter a positive integer."},
      {{"record", "--channels", "0"}, "record takes 1 argument(s)"},
#if VEXLO_HAVE_SNDFILE
      {{"record", "--channels", "0-8", "x.wav"}, "--channels: the device has no channel 8 (it has 8)"},
      {{"record", "--channels", "9", "x.wav"}, "--channels: the device has no channel 9 (it has 8)"},
      {{"record", "--channels", "1-3,2", "x.wav"}, "--channels: channel 2 is listed twice"},
#else
      {{"record", "--channels", "0", "x.wav"}, "record: this build cannot write sound files (it has no libsndfile)"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    sim::SimBoard board;
    const CliRun r = Cli(board, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

#if VEXLO_HAVE_SNDFILE

sim::BoardSettings Scaled(double scale = 20.0) {
  sim::BoardSettings s;
  s.stream.timeScale = scale;
  return s;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct FileInfo {
  int channels = 0;
  int rate = 0;
  sf_count_t frames = -1;
  int subtype = 0;
};

FileInfo Info(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  sf_close(file);
  return {info.channels, info.samplerate, info.frames, info.format & SF_FORMAT_SUBMASK};
}

// What soxi says of the file, or "" when soxi is not installed (or cannot
// run here).
std::string Soxi(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return "";
#else
  if (std::system("command -v soxi >/dev/null 2>&1") != 0) return "";
  std::string said;
  for (const char* option : {"-c", "-r", "-s"}) {
    FILE* pipe = popen(("soxi " + std::string(option) + " '" + path.string() + "' 2>&1").c_str(), "r");
    if (pipe == nullptr) return "soxi did not run";
    char line[256] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    if (!read || status != 0) return std::string("soxi ") + option + " failed: " + line;
    said += line;
  }
  return said;
#endif
}

// The file holds exactly the limit's samples of every listed channel, at the
// channels' rate and width.
TEST(CliRecord, WritesTheListedChannelsForTheLimit) {
  const struct {
    const char* list;
    std::vector<std::string> setParams;  // run first when not empty
    int channels;
    int rate;
    int subtype;
    int seconds;
    const char* sdk;  // as the first line names them
  } cases[] = {
      {"0-7", {}, 8, 48000, SF_FORMAT_PCM_16, 3, "SDK channels 0,1,2,3,4,5,6,7"},
      {"1-3,6", {}, 4, 48000, SF_FORMAT_PCM_16, 2, "SDK channels 1,2,3,6"},
      {"5", {"set-params", "16000", "8", "8", "1000"}, 1, 16000, SF_FORMAT_PCM_U8, 2, "SDK channel 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    testing::TempDir dir;
    const auto wav = dir.Path() / "rec.wav";
    sim::SimBoard board(Scaled());
    if (!c.setParams.empty()) {
      ASSERT_EQ(Cli(board, c.setParams).status, 0);
    }
    const CliRun r = Cli(board, {"record", "--channels", c.list, "--limit", std::to_string(c.seconds), wav.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    const FileInfo info = Info(wav);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(c.seconds) * c.rate);
    EXPECT_EQ(info.subtype, c.subtype);

    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), static_cast<std::size_t>(1 + c.seconds + 1 + c.channels + 3)) << r.out;
    const int bits = c.subtype == SF_FORMAT_PCM_U8 ? 8 : 16;
    EXPECT_EQ(lines[0], "Recording channels " + std::string(c.list) + " of board 0 (" + c.sdk + ") at " +
                            std::to_string(c.rate) + " Hz, " + std::to_string(bits) + " bits, to " + wav.string());
    const long long bytesPerSecond = static_cast<long long>(c.rate) * c.channels * bits / 8;
    for (int s = 1; s <= c.seconds; ++s) {
      const std::string start = "t=" + std::to_string(s) + "s bytes=" + std::to_string(s * bytesPerSecond) + " gaps=";
      EXPECT_EQ(lines[s].rfind(start, 0), 0u) << lines[s];
    }
    EXPECT_EQ(lines[c.seconds + 1], "Chan  SDK  Packets  Lost  Gaps  Missing[B]  Clock[ppm]  Align[smp]");
    EXPECT_EQ(lines.back(), "Recorded " + std::to_string(c.seconds) + ".000000 s, " +
                                std::to_string(c.seconds * c.rate) + " frames of " + std::to_string(c.channels) +
                                " channels, " + std::to_string(c.seconds * bytesPerSecond) + " bytes to " +
                                wav.string());
  }
}

// A 16-bit packet one byte short leaves out its odd byte too, logged with
// the rest of its slot: every later sample stays whole and in place, so the
// 250 Hz tone never jumps by more than a sample's step of it.
TEST(CliRecord, APacketEndingInPartOfASampleShiftsNothing) {
  sim::BoardSettings settings = Scaled();
  settings.stream.shortEvery = 3;
  settings.stream.shortBytes = 1;
  sim::SimBoard board(settings);
  testing::TempDir dir;
  const auto wav = dir.Path() / "odd.wav";
  const CliRun r = Cli(board, {"--json", "record", "--channels", "0,1", "--limit", "2", wav.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto j = nlohmann::json::parse(r.out);
  int shorts = 0;
  for (const auto& g : j["gaps"]) {
    EXPECT_EQ(g["kind"], "short") << g.dump();
    EXPECT_EQ(g["length"], 4095) << g.dump();
    EXPECT_EQ(g["missing"], 2) << "the byte it lacks and its odd byte: " << g.dump();
    ++shorts;
  }
  EXPECT_GE(shorts, 2 * 7) << "every third packet of each channel, 2 s of 23 packets";
  const capture::SoundFileData data = capture::ReadSoundFile(wav);
  ASSERT_EQ(data.channels, 2u);
  // A -6 dBFS tone of 250 Hz (channel 0) or 500 Hz moves at most
  // 0.5 x 2 pi x 500 / 48000 = 0.033 of full scale a sample; a sample made
  // of two packets' bytes lands anywhere. A silent sample is a missing one.
  for (std::size_t c = 0; c < 2; ++c) {
    const std::vector<double>& x = data.samples[c];
    std::size_t checked = 0;
    for (std::size_t n = 1; n < x.size(); ++n) {
      if (x[n] == 0.0 || x[n - 1] == 0.0) continue;
      ASSERT_LT(std::abs(x[n] - x[n - 1]), 0.05) << "channel " << c << " frame " << n;
      ++checked;
    }
    EXPECT_GT(checked, x.size() * 9 / 10);
  }
}

// A board other than 0 records its own channels: their tones in the file,
// the board and the SDK channels in the JSON.
TEST(CliRecord, ABoardRecordsItsOwnChannels) {
  testing::TempDir dir;
  const auto wav = dir.Path() / "board1.wav";
  const CliRun r = Cli({"--json", "--sim", testing::Scenario("two-boards.json"), "--board", "1", "record", "--channels",
                        "2,0", "--limit", "1", wav.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["board"], 1);
  EXPECT_EQ(j["channels"], nlohmann::json::array({2, 0}));
  EXPECT_EQ(j["sdkChannels"], nlohmann::json::array({10, 8}));
  EXPECT_EQ(j["rows"][0]["chan"], 2);
  EXPECT_EQ(j["rows"][0]["sdkChannel"], 10);
  const CliRun read = Cli({"--json", "analyze-file", wav.string()});
  ASSERT_EQ(read.status, 0) << read.err;
  const auto report = nlohmann::json::parse(read.out);
  EXPECT_NEAR(report["channels"][0]["frequencyHz"].get<double>(), 4000.0, 0.01) << "board 1's channel 2";
  EXPECT_NEAR(report["channels"][1]["frequencyHz"].get<double>(), 3000.0, 0.01) << "board 1's channel 0";
  EXPECT_NEAR(report["channels"][0]["levelDbfs"].get<double>(), -20.0, 0.05);
  EXPECT_TRUE(report["board"].is_null()) << "a file names no board";
}

// Every lost packet is in the log, at the time of the packet that showed it,
// and is silence of its length in the file; a drifting clock reads as such.
TEST(CliRecord, JsonCarriesTheGapLogAndTheClock) {
  sim::BoardSettings settings = Scaled();
  settings.stream.dropEvery = 10;
  settings.stream.clockDriftPpm = 100;
  sim::SimBoard board(settings);
  testing::TempDir dir;
  const auto wav = dir.Path() / "gaps.wav";
  const CliRun r = Cli(board, {"--json", "record", "--channels", "2,0", "--limit", "3", wav.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto j = nlohmann::json::parse(r.out);  // nothing but the object
  EXPECT_EQ(j["channels"], nlohmann::json::array({2, 0}));
  EXPECT_EQ(j["sampleRate"], 48000);
  EXPECT_EQ(j["bits"], 16);
  EXPECT_EQ(j["frames"], 3 * 48000);
  EXPECT_EQ(j["seconds"], 3.0);
  EXPECT_EQ(j["bytes"], 3 * 48000 * 2 * 2);
  EXPECT_EQ(j["file"], wav.string());
  EXPECT_EQ(j["ok"], true);
  ASSERT_TRUE(j["clockPpm"].is_number());
  EXPECT_NEAR(j["clockPpm"].get<double>(), -99.99, 0.5);
  // Stamps without jitter: the clock is sure to well under a ppm, and the
  // channels' places to the sample.
  ASSERT_TRUE(j["clockUncertaintyPpm"].is_number());
  EXPECT_LT(j["clockUncertaintyPpm"].get<double>(), 0.5);
  ASSERT_EQ(j["rows"].size(), 2u);
  for (const auto& row : j["rows"]) EXPECT_EQ(row["alignUncertaintySamples"], 0);
  // Both channels lose the packets the board drops: every tenth of its own
  // stream, shown by the next one, 10 packets of 4096 bytes (0.426667 s)
  // apart. The board starts the channels together, but a channel started
  // later on a busy machine starts on the same packet grid later, its lead-in
  // that much shorter. A packet the queue had to drop is one more lost one.
  const double packetSeconds = 4096 / 96000.0;
  std::uint64_t longestLeadIn = 0;
  for (const auto& row : j["rows"]) longestLeadIn = std::max(longestLeadIn, row["leadIn"].get<std::uint64_t>());
  for (std::size_t lane = 0; lane < 2; ++lane) {
    const int chan = lane == 0 ? 2 : 0;
    SCOPED_TRACE(chan);
    const std::uint64_t leadIn = j["rows"][lane]["leadIn"];
    const double start = static_cast<double>(longestLeadIn - leadIn) / 96000.0;
    std::vector<double> times;
    for (const auto& g : j["gaps"]) {
      if (g["chan"] != chan) continue;
      EXPECT_EQ(g["kind"], "lost");
      EXPECT_EQ(g["missing"], 4096 * g["packets"].get<int>());
      times.push_back(g["seconds"].get<double>());
    }
    for (int n = 1; start + 10 * n * packetSeconds < 2.9; ++n) {
      const double at = start + 10 * n * packetSeconds;
      EXPECT_TRUE(std::any_of(times.begin(), times.end(), [&](double t) { return std::abs(t - at) < 1e-3; }))
          << "no gap at " << at << " s";
    }
  }
  EXPECT_EQ(j["gapCount"], j["gaps"].size());

  // The first packet lost after the lead-in is silence of exactly its length.
  const capture::SoundFileData data = capture::ReadSoundFile(wav);
  ASSERT_EQ(data.frames, 3u * 48000);
  for (std::size_t lane = 0; lane < 2; ++lane) {
    const std::uint64_t leadIn = j["rows"][lane]["leadIn"];
    std::uint64_t k = 9;
    while (k * 4096 < leadIn) k += 10;
    const std::size_t from = (k * 4096 - leadIn) / 2;
    for (std::size_t i = from; i < from + 2048; ++i) ASSERT_EQ(data.samples[lane][i], 0.0) << i;
    if (j["queueDrops"] == 0) {
      EXPECT_NE(data.samples[lane][from - 1], 0.0);
      EXPECT_NE(data.samples[lane][from + 2048 + 1], 0.0);
    }
  }
}

// Among stamps that jitter by a third of a packet (15 ms) either way, or
// late by 5 ms on average, every channel losing every tenth packet of its
// own stream: exactly the dropped packets are gaps, one packet each; late
// stamps of 15 ms on average make none; the clock reads 0 within its
// uncertainty. (A stamp late by most of a packet just before a lost one
// cannot be told from one on time just after it: at 15 ms late on average
// that comes once in some 13 lost packets.)
TEST(CliRecord, FindsExactlyTheDroppedPacketsAmongJitteredStamps) {
  const struct {
    const char* name;
    std::uint32_t jitterUs;
    sim::JitterShape shape;
    std::uint32_t dropEvery;
  } cases[] = {
      {"15 ms either way, every tenth lost", 15000, sim::JitterShape::kSymmetric, 10},
      {"5 ms late, every tenth lost", 5000, sim::JitterShape::kLate, 10},
      {"15 ms late, none lost", 15000, sim::JitterShape::kLate, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSettings settings = Scaled();
    settings.stream.stampJitterUs = c.jitterUs;
    settings.stream.stampJitterShape = c.shape;
    settings.stream.dropEvery = c.dropEvery;
    sim::SimBoard board(settings);
    testing::TempDir dir;
    const CliRun r = Cli(board, {"--json", "record", "--channels", "0-3", "--limit", "10", (dir.Path() / "j.wav").string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    // A packet the queue had to drop (a machine too busy to take them) is
    // one more lost one.
    const std::uint64_t queueDrops = j["queueDrops"];
    std::uint64_t lost = 0;
    std::uint64_t dropped = 0;
    for (const auto& row : j["rows"]) {
      const std::uint64_t slots = row["packets"].get<std::uint64_t>() + row["lost"].get<std::uint64_t>();
      const std::uint64_t board = c.dropEvery == 0 ? 0 : slots / c.dropEvery;
      EXPECT_GE(row["lost"].get<std::uint64_t>(), board) << row;
      if (queueDrops == 0) {
        EXPECT_EQ(row["gaps"], row["lost"]) << row;
      }
      lost += row["lost"].get<std::uint64_t>();
      dropped += board;
    }
    EXPECT_EQ(lost, dropped + queueDrops);
    for (const auto& g : j["gaps"]) {
      EXPECT_EQ(g["kind"], "lost");
      if (queueDrops == 0) {
        EXPECT_EQ(g["packets"], 1);
      }
    }
    ASSERT_TRUE(j["clockPpm"].is_number());
    ASSERT_TRUE(j["clockUncertaintyPpm"].is_number());
    EXPECT_LE(std::abs(j["clockPpm"].get<double>()), j["clockUncertaintyPpm"].get<double>());
  }
}

TEST(CliRecord, PrintsTheGapLog) {
  sim::BoardSettings settings = Scaled();
  settings.stream.shortEvery = 7;
  sim::SimBoard board(settings);
  testing::TempDir dir;
  const auto wav = dir.Path() / "short.wav";
  const CliRun r = Cli(board, {"record", "--channels", "4", "--limit", "1", wav.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The seventh packet comes 2 bytes short, stamped 6 packets after the first.
  EXPECT_NE(r.out.find("\n  chan 4 at 0.256000 s: short packet of 4094 bytes, 2 bytes missing\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nGaps: "), std::string::npos);
  EXPECT_NE(r.out.find(" packets dropped for lack of room\n"), std::string::npos);
}

TEST(CliRecord, FileAndCaptureErrorsExitThree) {
  testing::TempDir dir;
  const std::string unwritable = (dir.Path() / "no-such-folder" / "x.wav").string();
  sim::BoardSettings openFails = Scaled();
  openFails.devices[0].channelOpenFails = {2};
  const struct {
    const char* name;
    sim::BoardSettings settings;
    std::string file;
    const char* channels;
    std::string err;
  } cases[] = {
      {"unwritable path", Scaled(), unwritable, "0-7",
       "vexlo-cli: record: cannot create " + unwritable + ": No such file or directory\n"},
#ifndef _WIN32
      {"full disk", Scaled(), "/dev/full", "0-7",
       "vexlo-cli: record: cannot create /dev/full: No space left on device\n"},
#endif
      {"channel does not open", openFails, (dir.Path() / "y.wav").string(), "0-3",
       "vexlo-cli: record: SDK channel 2 does not open\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimBoard board(c.settings);
    const CliRun r = Cli(board, {"record", "--channels", c.channels, "--limit", "1", c.file});
    EXPECT_EQ(r.status, 3) << r.out << r.err;  // the recording could not be made
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(board.AudioCapturing(0));
  }
}

void IgnoreSignal(int) {}

// Ctrl-C ends the recording early with the file complete.
TEST(CliRecord, InterruptLeavesACompleteFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows C runtime resets a handler to the default at each raise, "
                  "and a second raise ends the process";
#endif
  const auto previous = std::signal(SIGINT, IgnoreSignal);
  testing::TempDir dir;
  const auto wav = dir.Path() / "stopped.wav";
  sim::SimBoard board;  // real time, and an hour's limit
  std::atomic<bool> done{false};
  std::thread interrupter([&done, &wav] {
    // Once the file holds audio, then until the run ends.
    while (!done.load() && Info(wav).frames <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!done.load()) {
      std::raise(SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const CliRun r = Cli(board, {"record", "--channels", "0-7", "--limit", "3600", wav.string()});
  done = true;
  interrupter.join();
  EXPECT_EQ(std::signal(SIGINT, previous), &IgnoreSignal) << "the CLI's handler was left behind";
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "vexlo-cli: record: interrupted, stopping\n");
  const FileInfo info = Info(wav);
  EXPECT_EQ(info.channels, 8);
  EXPECT_GT(info.frames, 0);
  EXPECT_NE(r.out.find(", " + std::to_string(info.frames) + " frames of 8 channels, "), std::string::npos) << r.out;
}

#ifndef _WIN32

// Starts vexlo-cli with `args`, its output into `log` and, when `fileLimit`
// is not 0, no file of its allowed to grow past that many bytes.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& log, rlim_t fileLimit = 0) {
  std::vector<std::string> all{VEXLO_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string logPath = log.string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (fileLimit != 0) {
      const rlimit limit{fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::string Scenario(const testing::TempDir& dir, double scale) {
  const auto path = dir.Path() / "scenario.json";
  std::ofstream(path) << "{\"stream\": {\"timeScale\": " << scale << "}}\n";
  return path.string();
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A killed recording leaves a file that reads as what it had written.
TEST(CliRecord, KilledMidRecordingLeavesAReadableFile) {
  testing::TempDir dir;
  const auto wav = dir.Path() / "killed.wav";
  const pid_t pid = Spawn({"--sim", Scenario(dir, 2.0), "record", "--channels", "0-7", "--limit", "3600", wav.string()},
                          dir.Path() / "log.txt");
  ASSERT_GT(pid, 0);
  // Until a second of audio is in the file (against a hang: two minutes).
  const std::uintmax_t second = 8 * 2 * 48000;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  const auto size = [&wav] {
    std::error_code none;  // not there yet
    const std::uintmax_t bytes = std::filesystem::file_size(wav, none);
    return none ? 0 : bytes;
  };
  while (size() < second + 4096 && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << Slurp(dir.Path() / "log.txt");

  const std::uintmax_t bytes = size();
  const capture::SoundFileData data = capture::ReadSoundFile(wav);
  EXPECT_EQ(data.channels, 8u);
  EXPECT_EQ(data.sampleRate, 48000u);
  EXPECT_GE(data.frames, 48000u);
  // Everything in the file but its header, or all but the frames of a write
  // that was under way.
  EXPECT_LE(data.frames * 16, bytes);
  EXPECT_GE(data.frames * 16 + 200 + 4096 * 16, bytes);
  const std::string soxi = Soxi(wav);
  if (!soxi.empty()) {
    EXPECT_EQ(soxi, "8\n48000\n" + std::to_string(data.frames) + "\n");
  }
}

// A file that cannot grow (a full disk, here the file size limit): exit 3,
// the message names the file and the system's reason, and what was written
// stays readable.
TEST(CliRecord, AFileThatCannotGrowEndsTheRecordingReadable) {
  testing::TempDir dir;
  const auto wav = dir.Path() / "capped.wav";
  const auto log = dir.Path() / "log.txt";
  const pid_t pid = Spawn({"--sim", Scenario(dir, 20.0), "record", "--channels", "0-7", "--limit", "10", wav.string()},
                          log, 1'000'000);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const std::string output = Slurp(log);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 3) << output;
  EXPECT_NE(output.find("vexlo-cli: record: cannot write " + wav.string() + ": File too large\n"), std::string::npos)
      << output;
  const capture::SoundFileData data = capture::ReadSoundFile(wav);
  EXPECT_EQ(data.channels, 8u);
  EXPECT_GT(data.frames, 0u);
  EXPECT_LE(data.frames * 16, 1'000'000u);
  const std::string soxi = Soxi(wav);
  if (!soxi.empty()) {
    EXPECT_EQ(soxi, "8\n48000\n" + std::to_string(data.frames) + "\n");
  }
}

#endif  // _WIN32

#endif  // VEXLO_HAVE_SNDFILE

}  // namespace
}  // namespace vexlo
