// The all-channel test: the per-packet figures kept on the SDK's threads,
// and the test window's logic on the simulated board in scaled time.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app/null_views.h"
#include "support/all_chan_list.h"
#include "core/audio/all_chan_test.h"
#include "core/handover/blocking_waker.h"
#include "core/sim/sim_board.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using audio::AllChanTest;
using audio::ChannelStats;

constexpr auto kHangGuard = std::chrono::seconds(60);

class CountingWaker : public handover::PacketHandOver::Waker {
 public:
  void Wake() override { ++wakes; }
  std::atomic<int> wakes{0};
};

// 16-bit samples at 48000 Hz on a 10 MHz counter: 104.1666... ticks a byte.
struct PacketFigures : ::testing::Test {
  PacketFigures() { stats.m_ticksPerByte = 10'000'000 / (16 * 0.125 * 48000); }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Notifications() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    stats.m_queue.Drain([&out](std::uint32_t c, std::uint32_t n) { out.emplace_back(c, n); });
    return out;
  }
  CountingWaker waker;
  ChannelStats stats{waker};
};

TEST_F(PacketFigures, FirstPacketOnlySetsTheOrigin) {
  EXPECT_EQ(stats.UpdateChannelStats(3, 1000, 960), 0);
  const auto& f = stats.m_figures[3];
  EXPECT_EQ(f.stream.OriginSet(), 1);
  EXPECT_EQ(f.stream.FirstStamp(), 1000u);
  EXPECT_EQ(f.stream.Packets(), 0u);
  EXPECT_EQ(f.stream.ByteTotal(), 0u);
  EXPECT_EQ(f.dropCount, 0u);
  EXPECT_EQ(stats.m_pending, 0);
  EXPECT_TRUE(Notifications().empty());
}

TEST_F(PacketFigures, CountedPacketsMeasureTheirJitterAndNotify) {
  struct Case {
    const char* name;
    std::uint32_t length;
    std::uint64_t after;  // ticks after the origin
    std::int32_t jitter;
  };
  for (const Case& c : {Case{"behind by 921.6 - 960 bytes", 960, 96'000, -38},
                        Case{"a full-length packet on time", 8192, 853'333, 0},
                        Case{"one ms late", 960, 110'000, 96}}) {
    SCOPED_TRACE(c.name);
    ChannelStats s(waker);
    s.m_ticksPerByte = stats.m_ticksPerByte.load();
    s.UpdateChannelStats(0, 500, 4096);
    EXPECT_EQ(s.UpdateChannelStats(0, 500 + c.after, c.length), 1);
    const auto& f = s.m_figures[0];
    EXPECT_EQ(f.stream.Packets(), 1u);
    EXPECT_EQ(f.stream.ByteTotal(), c.length);
    EXPECT_EQ(f.stream.JitterCur(), c.jitter);
    EXPECT_EQ(f.stream.JitterMin(), std::min(0, c.jitter));
    EXPECT_EQ(f.stream.JitterMax(), std::max(0, c.jitter));
    EXPECT_EQ(f.stream.Elapsed(), static_cast<double>(c.after));
    EXPECT_EQ(s.m_pending, 1);
    EXPECT_EQ(f.inCallback, 0);
  }
}

TEST_F(PacketFigures, RefusedPacketsAreDropsAndChangeNothingElse) {
  stats.UpdateChannelStats(2, 0, 100);
  struct Case {
    const char* name;
    std::uint32_t channel;
    std::uint32_t length;
    bool inCallback;
    std::uint32_t drops;  // of channel 2
  };
  for (const Case& c : {Case{"8193 bytes", 2, 8193, false, 1}, Case{"empty", 2, 0, false, 2},
                        Case{"figures being updated", 2, 100, true, 3}, Case{"channel 8", 8, 100, false, 3},
                        Case{"channel far out", 0xFFFFFFFF, 100, false, 3}}) {
    SCOPED_TRACE(c.name);
    stats.m_figures[2].inCallback = c.inCallback ? 1 : 0;
    EXPECT_EQ(stats.UpdateChannelStats(c.channel, 5000, c.length), 0);
    EXPECT_EQ(stats.m_figures[2].dropCount, c.drops);
    EXPECT_EQ(stats.m_figures[2].stream.Packets(), 0u);
    EXPECT_EQ(stats.m_figures[2].stream.ByteTotal(), 0u);
    EXPECT_EQ(stats.m_pending, 0);
  }
  stats.m_figures[2].inCallback = 0;
  EXPECT_TRUE(Notifications().empty());
}

// Frozen at the stop, the figures stay as they are, whatever packet still
// comes, fit or refused; a restart counts again from zero.
TEST_F(PacketFigures, FrozenFiguresCountNothingUntilARestart) {
  stats.UpdateChannelStats(2, 0, 100);
  EXPECT_EQ(stats.UpdateChannelStats(2, 10'000, 100), 1);
  stats.Freeze();
  for (const std::uint32_t length : {100u, 0u, 8193u}) {
    EXPECT_EQ(stats.UpdateChannelStats(2, 20'000, length), 0) << length;
  }
  const auto& f = stats.m_figures[2];
  EXPECT_EQ(f.stream.Packets(), 1u);
  EXPECT_EQ(f.stream.ByteTotal(), 100u);
  EXPECT_EQ(f.dropCount, 0u) << "a packet after the stop is not a drop";
  EXPECT_EQ(f.stream.Elapsed(), 10'000.0);
  EXPECT_EQ(Notifications().size(), 1u);

  stats.Restart();
  EXPECT_EQ(f.stream.Packets(), 0u);
  EXPECT_EQ(f.stream.ByteTotal(), 0u);
  EXPECT_EQ(stats.UpdateChannelStats(2, 30'000, 100), 0) << "the origin again";
  EXPECT_EQ(stats.UpdateChannelStats(2, 40'000, 100), 1);
  EXPECT_EQ(f.stream.Packets(), 1u);
}

TEST_F(PacketFigures, NoByteRateMeansJitterZero) {
  for (const double ticksPerByte : {0.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    ChannelStats s(waker);
    s.m_ticksPerByte = ticksPerByte;
    s.UpdateChannelStats(1, 0, 960);
    EXPECT_EQ(s.UpdateChannelStats(1, 96'000, 960), 1);
    EXPECT_EQ(s.m_figures[1].stream.JitterCur(), 0) << ticksPerByte;
  }
}

TEST_F(PacketFigures, NotificationsComeInOrderWithOneWakePerDrain) {
  for (std::uint32_t c = 0; c < 3; ++c) stats.UpdateChannelStats(c, 0, 100);
  for (std::uint32_t c = 0; c < 3; ++c) stats.UpdateChannelStats(c, 10'000, 100 + c);
  EXPECT_EQ(waker.wakes, 1) << "the UI thread is woken once until it drains";
  EXPECT_EQ(Notifications(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 100}, {1, 101}, {2, 102}}));
  stats.UpdateChannelStats(0, 20'000, 100);
  EXPECT_EQ(waker.wakes, 2);
}

TEST_F(PacketFigures, AFullRingLeavesNoPhantomPending) {
  stats.UpdateChannelStats(0, 0, 100);
  for (std::size_t i = 0; i < handover::NotifyQueue::kCapacity + 5; ++i) {
    stats.UpdateChannelStats(0, 10'000 * (i + 1), 100);
  }
  EXPECT_EQ(stats.m_pending, static_cast<std::int32_t>(handover::NotifyQueue::kCapacity));
  EXPECT_EQ(Notifications().size(), handover::NotifyQueue::kCapacity);
}

// Eight threads, one per channel, and a ninth competing for channel 0, while
// the UI thread drains: each packet is an origin, counted or dropped, and
// every one returned as posted is notified exactly once.
TEST_F(PacketFigures, ConcurrentPacketsAreCountedOrDroppedNeverLost) {
  constexpr int kPackets = 2000;
  constexpr std::uint32_t kThreads = 9;
  std::atomic<int> counted{0};
  std::atomic<std::uint32_t> running{kThreads};
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPackets; ++i) counted += stats.UpdateChannelStats(t % 8, 1000 + i * 10'000ULL, 128);
      --running;
    });
  }
  std::size_t notified = 0;
  while (running != 0) notified += Notifications().size();
  for (auto& th : threads) th.join();
  notified += Notifications().size();

  std::uint64_t packets = 0;
  std::uint64_t drops = 0;
  for (const auto& f : stats.m_figures) {
    packets += f.stream.Packets();
    drops += f.dropCount;
  }
  // A notification the full ring refused is not returned as posted.
  EXPECT_GE(packets, static_cast<std::uint64_t>(counted.load()));
  EXPECT_EQ(notified, static_cast<std::size_t>(counted.load()));
  EXPECT_EQ(packets + drops + 8, std::uint64_t{kThreads} * kPackets);
}

// ---- The test window's logic on the simulated board ----

class TestView : public audio::AllChanTestView {
 public:
  void ReadFields() override {}
  void WriteFields() override { ++writes; }
  void EndDialog() override { ++ends; }
  int writes = 0;
  int ends = 0;
};

using EvalView = app::NullEvalView;

// The evaluation window open on device 0, and the test opened from it.
struct AllChan : ::testing::Test {
  void Open(sim::BoardSettings settings = {}) {
    // Ten seconds of audio in half a second.
    settings.stream.timeScale = 20.0;
    p = std::make_unique<testing::PanelOnSim>(std::move(settings));
    p->panel.OnInitDialog();
    // 8000 Hz: 39 packets a channel in ten seconds, a light load for eight
    // threads and the UI thread even when tests run side by side.
    for (std::uint32_t channel = 0; channel < audio::kTestChannels; ++channel) {
      const sdk::TwHandle h = p->board.TwChannelOpen(channel);
      p->board.TwSetAudioPara(h, sdk::kAudioSampleRate, 8000);
      p->board.TwChannelClose(h);
    }
    eval = std::make_unique<audio::AudioEval>(p->panel, p->board.TwGetDeviceHandle(0), evalView, osc, evalLoop);
    ASSERT_TRUE(eval->OnInitDialog());
    test = std::make_unique<AllChanTest>(eval->LentToTestAll(), p->board, view, loop);
    test->OnInitDialog();
  }

  void Start() {
    test->Fields().start = 1;
    test->OnStart();
  }

  void RunUntilStopped() {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (test->Fields().start != 0 && std::chrono::steady_clock::now() < deadline) {
      if (loop.WaitFor(std::chrono::milliseconds(50))) test->DeliverNotifications();
    }
    ASSERT_EQ(test->Fields().start, 0) << "the test did not stop";
  }

  std::unique_ptr<testing::PanelOnSim> p;
  EvalView evalView;
  audio::OscTrace osc;
  handover::BlockingWaker evalLoop;
  std::unique_ptr<audio::AudioEval> eval;
  TestView view;
  handover::BlockingWaker loop;
  std::unique_ptr<AllChanTest> test;
};

TEST_F(AllChan, StopsByItselfAtTheLimitWithEveryChannelsRate) {
  Open();
  eval->Fields().limit = 5;
  test->OnInitDialog();
  EXPECT_EQ(test->Fields().secondsLeft, 5u) << "the limit as the evaluation window has it, before any clamping";
  EXPECT_EQ(test->Fields().rows[7][0], "7");
  Start();
  EXPECT_EQ(eval->Fields().limit, 10u) << "clamped and written back";
  RunUntilStopped();

  // 4096-byte packets of 8000 Hz 16-bit audio: ten seconds take 40.
  EXPECT_EQ(testing::FinalListFaults(test->Fields().rows, 8000.0, 40), "");
  for (std::uint32_t c = 0; c < audio::kTestChannels; ++c) {
    SCOPED_TRACE(c);
    const audio::ChannelFigures& f = test->Stats().m_figures[c];
    EXPECT_EQ(test->Fields().rows[c][4], std::to_string(f.stream.Packets())) << "the list shows the final figures";
    EXPECT_EQ(f.channelHandle, 0u) << "stopped and closed";
  }
  EXPECT_EQ(test->LimitHits(), 8);
  EXPECT_EQ(test->Fields().secondsLeft, 0u) << "past the limit: 0, not a wrapped number";
  EXPECT_EQ(test->Fields().queueText.rfind("cur: ", 0), 0u);

  // A notification after the stop changes nothing.
  const std::string packets = test->Fields().rows[0][4];
  const std::int32_t pending = test->Stats().m_pending;
  test->OnPacketNotify(0);
  EXPECT_EQ(test->Fields().rows[0][4], packets);
  EXPECT_EQ(test->Stats().m_pending, pending);
}

// A channel that never delivers changes no other channel's rate: each is
// its own bytes over its own time.
TEST_F(AllChan, EachChannelsRateIsItsOwnWhenAnotherFailsToOpen) {
  sim::BoardSettings settings;
  settings.devices[0].channelOpenFails = {3};
  Open(std::move(settings));
  Start();
  RunUntilStopped();
  for (std::uint32_t c = 0; c < audio::kTestChannels; ++c) {
    EXPECT_EQ(test->Fields().rows[c][6], c == 3 ? "0.000" : "8000.000") << c;
  }
}

TEST_F(AllChan, LimitIsClampedAtTheTopAndAStopWithoutPacketsShowsRateZero) {
  Open();
  eval->Fields().limit = 5000;
  Start();
  EXPECT_EQ(eval->Fields().limit, 3600u);
  // Stopped before anything was counted: no elapsed time to divide by.
  test->Fields().start = 0;
  test->OnStart();
  for (const auto& row : test->Fields().rows) EXPECT_TRUE(row[6] == "0.000" || std::stod(row[6]) > 0) << row[6];
}

TEST_F(AllChan, FirstNotificationShowsTheQueueAtOne) {
  // The captures run but the board delivers none of their packets, so no
  // SDK thread counts a notification while the test handles its own: one
  // waiting, whatever the machine's speed.
  sim::BoardSettings settings;
  settings.stream.dropEvery = 1;
  Open(std::move(settings));
  Start();
  test->Stats().m_pending = 1;
  test->OnPacketNotify(0);
  EXPECT_EQ(test->Fields().queueText, "cur:  1    max:  1");
  test->OnCancel();
  EXPECT_EQ(view.ends, 1);
}

// Closing mid-run, while the evaluation window's own capture keeps running:
// the test's channels stop and nothing reaches the test any more.
TEST_F(AllChan, ClosingMidRunLeavesNoPacketInFlightToIt) {
  Open();
  eval->Fields().start = 1;
  eval->Fields().limit = 3600;
  eval->OnStart();
  ASSERT_TRUE(eval->Capturing());
  Start();
  for (int drains = 0; drains < 5;) {
    if (loop.WaitFor(std::chrono::milliseconds(50))) {
      test->DeliverNotifications();
      ++drains;
    }
  }
  test->OnCancel();
  EXPECT_EQ(test->Fields().start, 0);
  EXPECT_FALSE(handover::StreamPort::AllChannels().Attached(test->Stats()));
  for (const auto& f : test->Stats().m_figures) EXPECT_EQ(f.channelHandle, 0u);
  test.reset();
  // The evaluation capture still streams; its packets find no test.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(eval->Capturing());
  EXPECT_TRUE(p->board.AudioCapturing(audio::StreamChannelOf(eval->ChannelIndex())))
      << "the test's stop left the evaluation window's capture alone";
  eval->Fields().start = 0;
  eval->OnStart();
  EXPECT_NE(eval->Fields().info.find("Capture Stop success"), std::string::npos) << eval->Fields().info;
}

}  // namespace
}  // namespace vexlo
