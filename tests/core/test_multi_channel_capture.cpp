// The aligned capture on the simulated board: what it refuses to start,
// every channel's audio in memory as the board made it (lost packets as
// silence of their length), the bounded queue, and the stop after which
// no packet reaches it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/capture/frame_sink.h"
#include "core/capture/multi_channel_capture.h"
#include "core/handover/blocking_waker.h"
#include "core/handover/stream_port.h"
#include "core/platform/clock.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_signal.h"

namespace vexlo {
namespace {

using capture::MultiChannelCapture;

// Only against a hang: a capture that never ends would block for ever.
constexpr auto kHangGuard = std::chrono::seconds(120);

sim::BoardSettings Scaled(double scale) {
  sim::BoardSettings s;
  s.stream.timeScale = scale;
  return s;
}

struct Board {
  explicit Board(const sim::BoardSettings& settings) : sim(settings) { EXPECT_EQ(sim.TwInitSDK(), 1); }
  ~Board() { sim.TwUninitSDK(); }
  void Set(std::uint32_t channel, std::uint32_t id, std::uint32_t value) {
    const sdk::TwHandle h = sim.TwChannelOpen(channel);
    EXPECT_EQ(sim.TwSetAudioPara(h, id, value), 1);
    sim.TwChannelClose(h);
  }
  bool AnyCapturing() const {
    for (std::uint32_t c = 0; c < 8; ++c) {
      if (sim.AudioCapturing(c)) return true;
    }
    return false;
  }
  sim::SimBoard sim;
};

class RefusingSink final : public capture::FrameSink {
 public:
  bool Begin(const capture::FrameFormat&) override { return false; }
  bool Write(std::span<const std::int16_t>) override { return false; }
  bool End() override { return false; }
  std::string Error() const override { return "cannot create x.wav: Permission denied"; }
};

TEST(MultiChannelCapture, RefusesToStartWhatItCannotRecord) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> channels;
    void (*setUp)(Board&);
    const char* error;
    bool refusingSink = false;
  };
  sim::BoardSettings openFails = Scaled(20);
  openFails.devices[0].channelOpenFails = {3};
  const Case cases[] = {
      {"none", {}, nullptr, "no channels to capture"},
      {"listed twice", {0, 1, 0}, nullptr, "SDK channel 0 is listed twice"},
      {"does not open", {0, 3}, nullptr, "SDK channel 3 does not open"},
      {"rates differ", {0, 2}, [](Board& b) { b.Set(2, sdk::kAudioSampleRate, 16000); },
       "SDK channel 2 runs at 16000 Hz, 16 bits, SDK channel 0 at 48000 Hz, 16 bits: all must match"},
      {"widths differ", {1, 0}, [](Board& b) { b.Set(0, sdk::kAudioBitsPerSample, 8); },
       "SDK channel 0 runs at 48000 Hz, 8 bits, SDK channel 1 at 48000 Hz, 16 bits: all must match"},
      {"stereo", {0, 1}, [](Board& b) { b.Set(1, sdk::kAudioMono, 0); },
       "SDK channel 1 streams two-sample frames (mono=0); only mono channels can be recorded"},
      {"sink refuses", {0, 1}, nullptr, "cannot create x.wav: Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board(openFails);
    if (c.setUp != nullptr) c.setUp(board);
    handover::BlockingWaker waker;
    capture::MemoryFrameSink memory;
    RefusingSink refusing;
    MultiChannelCapture capture(board.sim, waker, platform::CounterFrequency());
    EXPECT_FALSE(capture.Start(c.channels, c.refusingSink ? static_cast<capture::FrameSink&>(refusing) : memory, 1.0));
    EXPECT_EQ(capture.Error(), c.error);
    EXPECT_FALSE(capture.Running());
    EXPECT_FALSE(board.AnyCapturing());
    EXPECT_FALSE(handover::StreamPort::Recording().Attached(capture));
    EXPECT_FALSE(capture.Stop());
  }
}

// Runs a started capture until it is done, as a front end's loop does.
void RunToTheEnd(MultiChannelCapture& capture, handover::BlockingWaker& waker) {
  const auto guard = std::chrono::steady_clock::now() + kHangGuard;
  while (!capture.Done() && std::chrono::steady_clock::now() < guard) {
    (void)waker.WaitFor(std::chrono::milliseconds(50));
    ASSERT_TRUE(capture.Pump()) << capture.Error();
  }
  ASSERT_TRUE(capture.Done());
}

// Channel `channel`'s samples as the board made them, `count` of them from
// device frame `from` (frame 0: where the first capture started the device's
// clock), as fractions of full scale: a capture that started the clock
// holds device frame f at stream byte 2 f.
std::vector<double> MadeByTheBoard(std::uint32_t channel, std::uint64_t from, std::size_t count) {
  const sim::AudioParams params;
  const std::uint64_t packet = 2 * from / params.packetLength;
  const std::size_t skip = 2 * from - packet * params.packetLength;
  std::vector<std::uint8_t> run(skip + count * 2);
  sim::GeneratePacket(sim::DefaultChannelSettings(channel), params, packet, run);
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<std::int16_t>(run[skip + 2 * i] | (run[skip + 2 * i + 1] << 8)) / 32768.0);
  }
  return out;
}

std::string FirstDifference(const std::vector<double>& got, const std::vector<double>& want) {
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      return "sample " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
    }
  }
  return "";
}

// Every frame holds every channel's sample of one moment on the device's
// clock, from where all had begun, with each lost packet (every ninth of
// each channel's stream) as silence of its length. The channel started first
// has the longest lead-in, and began at device frame 0. The queue may also
// have had to drop a packet on a busy machine: that too is a lost packet of
// its channel's timeline, and silence in its place.
TEST(MultiChannelCapture, HoldsEveryChannelsStreamWithLostPacketsAsSilence) {
  sim::BoardSettings settings = Scaled(20);
  settings.stream.dropEvery = 9;
  Board board(settings);
  handover::BlockingWaker waker;
  capture::MemoryFrameSink memory;
  MultiChannelCapture capture(board.sim, waker, platform::CounterFrequency());
  const std::vector<std::uint32_t> channels = {5, 0, 3, 7};
  ASSERT_TRUE(capture.Start(channels, memory, 2.0)) << capture.Error();
  EXPECT_TRUE(capture.Running());
  EXPECT_TRUE(board.sim.AudioCapturing(5));
  RunToTheEnd(capture, waker);
  ASSERT_TRUE(capture.Stop()) << capture.Error();
  EXPECT_FALSE(board.AnyCapturing());

  EXPECT_EQ(memory.Format().sampleRate, 48000u);
  EXPECT_EQ(memory.Format().channels, 4u);
  EXPECT_EQ(memory.Format().bits, 16u);
  ASSERT_EQ(memory.Frames(), 96000u);
  const capture::FrameAligner& aligner = capture.Aligner();
  std::uint64_t lost = 0;
  std::uint64_t origin = 0;  // device frame of the first frame
  for (std::size_t lane = 0; lane < channels.size(); ++lane) origin = std::max(origin, aligner.LeadInBytes(lane) / 2);
  for (std::size_t lane = 0; lane < channels.size(); ++lane) {
    SCOPED_TRACE(channels[lane]);
    const std::uint64_t leadIn = aligner.LeadInBytes(lane);
    EXPECT_EQ(leadIn % 4096, 0u) << "the board starts every channel on one packet grid";
    std::vector<double> expected = MadeByTheBoard(channels[lane], origin, 96000);
    for (const capture::StreamGap& g : aligner.Timeline(lane).Gaps()) {
      ASSERT_EQ(g.kind, capture::GapKind::kLost);
      ASSERT_EQ(g.atByte % 4096, 0u);
      for (std::uint64_t b = g.atByte; b < g.atByte + g.missingBytes; b += 2) {
        if (b >= leadIn && (b - leadIn) / 2 < expected.size()) expected[(b - leadIn) / 2] = 0.0;
      }
    }
    // Every ninth packet is among the lost ones.
    for (std::uint64_t k = 8; (k + 1) * 4096 <= leadIn + 96000 * 2; k += 9) {
      if ((k + 1) * 4096 <= leadIn) continue;
      const std::uint64_t b = std::max(k * 4096, leadIn);
      EXPECT_EQ(expected[(b - leadIn) / 2], 0.0) << "packet " << k;
    }
    EXPECT_EQ(FirstDifference(memory.Channel(lane), expected), "");
    lost += aligner.Timeline(lane).PacketsLost();
  }
  EXPECT_GE(lost, 4u * (96000 * 2 / 4096 / 9));
  ASSERT_TRUE(aligner.ClockPpm().has_value());
  EXPECT_NEAR(*aligner.ClockPpm(), 0.0, 0.5);
}

TEST(MultiChannelCapture, CountsWhatTheFullQueueDrops) {
  sim::BoardSettings silent = Scaled(20);
  silent.stream.dropEvery = 1;  // the board delivers nothing: the test does
  Board board(silent);
  handover::BlockingWaker waker;
  capture::MemoryFrameSink memory;
  MultiChannelCapture capture(board.sim, waker, platform::CounterFrequency());
  ASSERT_TRUE(capture.Start({2}, memory));
  const std::size_t room = capture.QueueCapacity();
  EXPECT_GE(room, MultiChannelCapture::kMinQueuePackets);
  const std::vector<std::uint8_t> packet(4096, 0);
  const std::uint64_t ticks = platform::CounterFrequency() * 4096 / 96000;
  for (std::uint64_t k = 0; k < room + 5; ++k) {
    EXPECT_EQ(capture.OnStreamData(2, packet.data(), 4096, 1'000'000 + (k + 1) * ticks), k < room ? 1 : 0);
  }
  EXPECT_EQ(capture.OnStreamData(1, packet.data(), 4096, 1), 0) << "not one of the capture's channels";
  EXPECT_EQ(capture.QueueDrops(), 5u);
  ASSERT_TRUE(capture.Pump());
  // Taken, though the newest wait for those after them to be decided.
  EXPECT_EQ(capture.Aligner().Timeline(0).Packets() + capture.Aligner().Timeline(0).Pending(), room);
  // Room again once taken.
  EXPECT_EQ(capture.OnStreamData(2, packet.data(), 4096, 1'000'000 + (room + 6) * ticks), 1);
  ASSERT_TRUE(capture.Stop());
  EXPECT_EQ(capture.Aligner().Timeline(0).PacketsLost(), 5u);
}

// No packet reaches the capture once Stop returns, and it may go at any time.
TEST(MultiChannelCapture, StopsForGoodAndGoesInAnyState) {
  Board board(Scaled(20));
  const std::vector<std::uint8_t> packet(4096, 0);
  {
    handover::BlockingWaker waker;
    capture::MemoryFrameSink memory;
    MultiChannelCapture capture(board.sim, waker, platform::CounterFrequency());
    ASSERT_TRUE(capture.Start({0, 1}, memory));
    while (capture.Aligner().Frames() == 0) {  // until the stream runs
      ASSERT_TRUE(waker.WaitFor(kHangGuard));
      ASSERT_TRUE(capture.Pump());
    }
    ASSERT_TRUE(capture.Stop());
    EXPECT_FALSE(board.AnyCapturing());
    const std::uint64_t packets = capture.Aligner().Timeline(0).Packets();
    EXPECT_EQ(handover::StreamPort::Callback(0, packet.data(), 4096, &handover::StreamPort::Recording(), 0, 0), 0);
    EXPECT_TRUE(capture.Stop()) << "a second stop changes nothing";
    EXPECT_EQ(capture.Aligner().Timeline(0).Packets(), packets);
  }
  {  // gone while running, never pumped
    handover::BlockingWaker waker;
    capture::MemoryFrameSink memory;
    auto capture = std::make_unique<MultiChannelCapture>(board.sim, waker, platform::CounterFrequency());
    ASSERT_TRUE(capture->Start({0, 1, 2, 3, 4, 5, 6, 7}, memory));
    ASSERT_TRUE(waker.WaitFor(kHangGuard));
    capture.reset();
    EXPECT_FALSE(board.AnyCapturing());
  }
  {  // never started
    handover::BlockingWaker waker;
    MultiChannelCapture capture(board.sim, waker, platform::CounterFrequency());
    EXPECT_FALSE(capture.Stop());
  }
}

}  // namespace
}  // namespace vexlo
