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

#include "sdk/sim_sample_clock.h"
#include "sdk/sim_signal.h"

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

TEST_F(SampleClockTest, ABusyLaneHoldsTheOthersBackAfterOnePacketOfTheirOwn) {
  Lane& slow = Add(0, 4096);
  Add(1, 4096);
  Add(2, 1024);
  EXPECT_EQ(TakeInOrder(6), "222012");
  // Lane 0 takes its second packet and stays in the callback.
  EXPECT_EQ(TakeInOrder(3), "222");
  ASSERT_EQ(clock.Next(), &slow);
  clock.Take(slow, clock.Due(slow));
  slow.busy = true;
  // The others may each go one packet past it, and no further.
  EXPECT_EQ(TakeInOrder(10), "1221");
  EXPECT_EQ(clock.Next(), nullptr);
  for (const Lane& lane : lanes) {
    // One packet of its own, give or take the tick that rounding may add.
    EXPECT_LE(clock.Progress(lane) - clock.Progress(slow),
              sim::BytesToTicks({}, lane.packetLength, lane.byteRate, kFrequency) + 1)
        << "lane " << lane.order;
  }
  slow.busy = false;
  EXPECT_EQ(TakeInOrder(4), "2202") << "on in the order of the packets' ends";
}

TEST_F(SampleClockTest, ALaneLeavingReleasesTheOthers) {
  Lane& slow = Add(0, 4096);
  Add(1, 4096);
  clock.Take(slow, clock.Due(slow));
  slow.busy = true;
  EXPECT_EQ(TakeInOrder(5), "11");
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
  EXPECT_EQ(clock.Due(a), start + std::chrono::microseconds(500));
  // Within the catch-up limit the clock keeps its origin.
  clock.Take(a, clock.Due(a) + SampleClock::kCatchUpLimit);
  EXPECT_EQ(clock.Due(b), start + std::chrono::microseconds(500));
  // Later than that, simulated time moves on from now, for both lanes.
  const auto late = clock.Due(b) + milliseconds(300);
  clock.Take(b, late);
  EXPECT_EQ(clock.Due(a), late + std::chrono::microseconds(500));
  EXPECT_EQ(clock.Due(b), late + std::chrono::microseconds(500));
}

}  // namespace
}  // namespace vexlo
