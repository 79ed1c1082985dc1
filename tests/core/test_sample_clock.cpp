// The simulated device's sample clock: the order in which its channels'
// packets come, the one-packet allowance past a channel whose packet is still
// being delivered, where a channel joining a running device starts, and how
// due times follow scaled wall time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/sim/sim_sample_clock.h"
#include "core/sim/sim_signal.h"

namespace vexlo {
namespace {

using sim::SampleClock;
using Lane = SampleClock::Lane;
using std::chrono::milliseconds;

constexpr std::int64_t kFrequency = 1'000'000'000;  // ticks are nanoseconds here
constexpr std::uint64_t kByteRate = 96'000;          // 48 kHz, 16 bits, mono

Lane MakeLane(std::uint32_t order, std::uint32_t packetLength, std::uint64_t byteRate = kByteRate) {
  Lane lane;
  lane.order = order;
  lane.packetLength = packetLength;
  lane.byteRate = byteRate;
  return lane;
}

class SampleClockTest : public ::testing::Test {
 protected:
  explicit SampleClockTest(double timeScale = 1.0) : clock(Stream(timeScale), kFrequency) {}

  static sim::StreamSettings Stream(double timeScale) {
    sim::StreamSettings s;
    s.timeScale = timeScale;
    return s;
  }

  // Lanes by their order, so they stay put while the clock points at them.
  Lane& Add(std::uint32_t order, std::uint32_t packetLength, std::uint64_t byteRate = kByteRate) {
    lanes.push_back(MakeLane(order, packetLength, byteRate));
    clock.Join(lanes.back(), start, 5000);
    return lanes.back();
  }

  // Takes `count` packets as fast as the clock allows, each delivered at
  // once; the order of the lanes that took them.
  std::string TakeInOrder(int count) {
    std::string order;
    for (int i = 0; i < count; ++i) {
      Lane* next = clock.Next();
      if (next == nullptr) break;
      clock.Take(*next, clock.Due(*next));
      order += static_cast<char>('0' + next->order);
    }
    return order;
  }

  SampleClock clock;
  std::deque<Lane> lanes;
  const SampleClock::WallClock::time_point start{};
};

TEST_F(SampleClockTest, LanesOfOneFormatTakeTheirPacketsInTurnsEndingTogether) {
  Add(2, 4096);
  Add(0, 4096);
  Add(1, 4096);
  EXPECT_EQ(TakeInOrder(9), "012012012") << "packets that end together go by channel";
  for (const Lane& lane : lanes) {
    EXPECT_EQ(lane.taken, 3u);
    EXPECT_EQ(clock.Progress(lane), clock.Progress(lanes.front())) << "lane " << lane.order;
  }
}

TEST_F(SampleClockTest, ShorterPacketsComeInBetweenLongerOnesInTheOrderOfTheirEnds) {
  Add(0, 4096);
  Add(1, 1024);
  Add(2, 2048, kByteRate / 2);  // half the byte rate: ends with lane 0's packets
  EXPECT_EQ(TakeInOrder(12), "111012111012");
}

TEST_F(SampleClockTest, NoLaneGoesPastThePacketABusyLaneIsDelivering) {
  Lane& slow = Add(0, 4096);
  Add(1, 4096);
  Add(2, 1024);
  EXPECT_EQ(TakeInOrder(9), "222012222");
  // Lane 0 takes its second packet and stays in the callback with it.
  ASSERT_EQ(clock.Next(), &slow);
  clock.Take(slow, clock.Due(slow));
  slow.busy = true;
  // The others deliver up to its end: lane 1 one packet more than the slow
  // lane has delivered, and then they wait.
  EXPECT_EQ(TakeInOrder(10), "12");
  EXPECT_EQ(clock.Next(), nullptr);
  for (const Lane& lane : lanes) EXPECT_EQ(clock.Progress(lane), clock.Progress(slow)) << "lane " << lane.order;
  slow.busy = false;
  EXPECT_EQ(TakeInOrder(6), "222012") << "on in the order of the packets' ends";
}

TEST_F(SampleClockTest, ALaneLeavingReleasesTheOthers) {
  Lane& slow = Add(0, 4096);
  Add(1, 4096);
  clock.Take(slow, clock.Due(slow));
  slow.busy = true;
  EXPECT_EQ(TakeInOrder(5), "1");
  clock.Leave(slow);
  EXPECT_EQ(TakeInOrder(3), "111");
}

TEST_F(SampleClockTest, AJoiningLaneStartsWhereTheSlowestLaneHasGot) {
  Lane& first = Add(0, 4096);
  Lane& second = Add(1, 4096);
  EXPECT_EQ(TakeInOrder(5), "01010");
  // Same byte rate: on the slowest lane's grid, ending its packets with it.
  Lane& same = Add(2, 4096);
  EXPECT_EQ(clock.Progress(same), clock.Progress(second));
  EXPECT_EQ(TakeInOrder(3), "12" "0");
  EXPECT_EQ(clock.NextEnd(same), clock.Progress(first)) << "to the tick";
  // Another byte rate: from the slowest lane's progress on.
  const std::int64_t slowest = clock.Progress(second);
  Lane& other = Add(3, 1000, 8000);
  EXPECT_EQ(clock.Progress(other), slowest);
  EXPECT_EQ(clock.NextEnd(other), slowest + sim::BytesToTicks({}, 1000, 8000, kFrequency));
}

// A lane that joins begins at the device frame, at its own rate, where the
// slowest lane has got: that many seconds from the clock's start, to the
// nearest frame.
TEST(SampleClockFrames, AJoiningLaneBeginsAtTheDeviceFrameTheSlowestLaneHasReached) {
  struct Format {
    std::uint64_t byteRate;
    std::uint32_t frameBytes;
  };
  const struct {
    const char* name;
    std::uint32_t packetLength;
    Format first;
    std::uint64_t taken;  // packets the first lane has taken
    Format joining;
    std::uint64_t firstFrame;
  } cases[] = {
      {"nothing taken yet", 4096, {96'000, 2}, 0, {8'000, 1}, 0},
      {"one format", 4096, {96'000, 2}, 3, {96'000, 2}, 3 * 2048},
      {"one byte rate, 96 kHz 8-bit mono", 4096, {96'000, 2}, 3, {96'000, 1}, 2 * 3 * 2048},
      {"8 kHz 8-bit after 0.128 s", 4096, {96'000, 2}, 3, {8'000, 1}, 1024},
      {"44.1 kHz stereo: 5644.8 frames", 4096, {96'000, 2}, 3, {176'400, 4}, 5645},
      {"inside a frame: 2047.5 frames", 4095, {96'000, 2}, 1, {96'000, 2}, 2048},
      {"from a slower rate", 800, {8'000, 1}, 2, {96'000, 2}, 9600},
      {"an hour in", 8000, {96'000, 2}, 43'200, {384'000, 4}, 345'600'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleClock clock({}, kFrequency);
    Lane first = MakeLane(0, c.packetLength, c.first.byteRate);
    first.frameBytes = c.first.frameBytes;
    clock.Join(first, {}, 0);
    EXPECT_EQ(first.firstFrame, 0u);
    for (std::uint64_t k = 0; k < c.taken; ++k) clock.Take(first, clock.Due(first));
    Lane joining = MakeLane(1, 1000, c.joining.byteRate);
    joining.frameBytes = c.joining.frameBytes;
    clock.Join(joining, {}, 0);
    EXPECT_EQ(joining.firstFrame, c.firstFrame);
  }
}

TEST_F(SampleClockTest, StampsOfTheFirstLaneAreItsPacketEndsFromTheStart) {
  Lane& lane = Add(0, 960);
  sim::AudioParams params;
  params.packetLength = 960;
  for (std::uint64_t k = 0; k < 5; ++k) {
    ASSERT_EQ(clock.Take(lane, clock.Due(lane)), k);
    EXPECT_EQ(clock.Counter(clock.Progress(lane)), 5000 + sim::PacketEndTicks({}, params, k, kFrequency));
  }
}

TEST_F(SampleClockTest, RealTimeCatchesUpHoweverLate) {
  Lane& lane = Add(0, 4800);  // 50 ms
  EXPECT_EQ(clock.Due(lane), start + milliseconds(50));
  clock.Take(lane, start + milliseconds(900));
  EXPECT_EQ(clock.Due(lane), start + milliseconds(100)) << "already due: the stream catches up";
}

class ScaledSampleClockTest : public SampleClockTest {
 protected:
  ScaledSampleClockTest() : SampleClockTest(100.0) {}
};

TEST_F(ScaledSampleClockTest, DueTimesRunFasterAndALateClockSlowsDownForEveryLane) {
  Lane& a = Add(0, 4800);  // 50 ms of audio: 0.5 ms in wall time
  Lane& b = Add(1, 4800);
  const auto first = start + SampleClock::kStartHold;
  EXPECT_EQ(clock.Due(a), first) << "held after the start";
  EXPECT_EQ(clock.Due(b), first);
  clock.Take(a, first);
  clock.Take(b, first);
  EXPECT_EQ(clock.Due(a), first + std::chrono::microseconds(500));
  // Within the catch-up limit the clock keeps its origin.
  clock.Take(a, clock.Due(a) + SampleClock::kCatchUpLimit);
  EXPECT_EQ(clock.Due(b), first + std::chrono::microseconds(500));
  // Later than that, simulated time moves on from now, for both lanes.
  const auto late = clock.Due(b) + milliseconds(300);
  clock.Take(b, late);
  EXPECT_EQ(clock.Due(a), late + std::chrono::microseconds(500));
  EXPECT_EQ(clock.Due(b), late + std::chrono::microseconds(500));
}

// However long the host takes between two starts, within the hold the
// channels begin together; the clock moves on once the starts are over.
TEST_F(ScaledSampleClockTest, EachStartHoldsTheClockSoThatChannelsStartedInTurnBeginTogether) {
  Lane& a = Add(0, 4800);
  lanes.push_back(MakeLane(1, 4800));
  Lane& b = lanes.back();
  const auto later = start + SampleClock::kStartHold - milliseconds(1);
  clock.Join(b, later, 9000);
  EXPECT_EQ(clock.Progress(b), clock.Progress(a)) << "nothing was taken meanwhile";
  EXPECT_EQ(clock.Due(a), later + SampleClock::kStartHold);
  EXPECT_EQ(clock.Due(b), later + SampleClock::kStartHold);
  EXPECT_EQ(clock.Counter(0), 5000) << "the counter origin stays the first start's";
}

}  // namespace
}  // namespace vexlo
