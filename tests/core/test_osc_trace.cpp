// The oscilloscope trace: rounding and geometry of the picture, collection
// into the two buffers and their swap, the zero-crossing trigger, and the
// bounds on the number of points.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "core/audio/osc_trace.h"

namespace vexlo::audio {
namespace {

// Checks an oscilloscope trace from sample input to the points that get drawn. Blocks go in
// through FeedSamples, fill one buffer while the other is on display, and a completed trace swaps
// the two. With 48 points set, a trace takes 58 samples and shows 49 of them. The fixture restarts
// collection before most tests and counts redraw requests, and rising ramps give each sample its
// own value, so a misplaced or carried-over sample shows up in the comparison.
std::vector<std::int16_t> Ramp(std::int16_t first, std::size_t n) {
  std::vector<std::int16_t> s(n);
  std::iota(s.begin(), s.end(), first);
  return s;
}

// Copies the displayed range into a vector, so it compares directly with the expected samples and
// is unaffected by later feeds.
std::vector<std::int16_t> Shown(const OscTrace& trace) {
  const auto shown = trace.Displayed();
  return {shown.begin(), shown.end()};
}

// --- rounding and geometry ---

TEST(OscNearest, RoundsHalvesAwayFromZero) {
  struct Case {
    double value;
    int expected;
  };
  const Case cases[] = {{0.0, 0},   {0.4, 0},    {0.5, 1},     {1.49, 1},   {2.5, 3},   {-0.4, 0},
                        {-0.5, -1}, {-1.5, -2},  {-2.51, -3},  {25.25, 25}, {-25.25, -25}, {200.5, 201}};
  for (const Case& c : cases) EXPECT_EQ(Nearest(c.value), c.expected) << c.value;
}

// Values beyond the int range saturate instead of wrapping, and NaN, which has no nearest integer,
// gives 0.
TEST(OscNearest, OutOfRangeSticksToTheEnds) {
  EXPECT_EQ(Nearest(1e300), INT_MAX);
  EXPECT_EQ(Nearest(std::numeric_limits<double>::infinity()), INT_MAX);
  EXPECT_EQ(Nearest(-1e300), INT_MIN);
  EXPECT_EQ(Nearest(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(OscGeometry, FourHundredPixelsWideShowingFortyEightHundredPoints) {
  const TraceGeometry g(400, 100, 4800, 32768.0);
  // The step divides width plus one by the number of points, so the last point lands on 401, one
  // past the width of 400.
  EXPECT_DOUBLE_EQ(g.xStep, 401.0 / 4800);
  EXPECT_EQ(g.X(0), 0);
  EXPECT_EQ(g.X(2400), 201);  // 200.5 rounds up
  EXPECT_EQ(g.X(4800), 401);
}

TEST(OscGeometry, SamplesAgainstFullScaleInAHundredPixelItem) {
  const TraceGeometry g(400, 100, 4800, 32768.0);
  EXPECT_EQ(g.yMiddle, 50);
  EXPECT_DOUBLE_EQ(g.yStep, 101.0 / 65536);
  EXPECT_EQ(g.Y(0), 50);
  // Positive samples go up, towards smaller y: 16384 * 101 / 65536 is 25.25, which puts the point
  // 25 pixels above the middle at 50.
  EXPECT_EQ(g.Y(16384), 25);
  EXPECT_EQ(g.Y(-16384), 75);
}

TEST(OscGeometry, OddHeightAndEightBitScale) {
  const TraceGeometry g(10, 99, 48, 128.0);
  EXPECT_EQ(g.yMiddle, 50);  // integer division of 100 by 2
  // The step is 100 / 256, so 128 moves the point exactly 50 pixels up from the middle.
  EXPECT_EQ(g.Y(128), 0);    // full scale on the top edge
  EXPECT_EQ(g.Y(-128), 100);
  EXPECT_EQ(g.X(48), 11);
}

// Zero points are treated as one, which avoids a division by zero and makes the step the full 401.
TEST(OscGeometry, NoPointsCountAsOne) {
  EXPECT_DOUBLE_EQ(TraceGeometry(400, 100, 0, 32768.0).xStep, 401.0);
}

// --- collection ---

class OscTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_.SetRedrawRequest([this] { ++redraws_; });
  }
  // Points set and collection restarted, as the owner does.
  void Restart(std::int32_t points, std::int32_t syncOn = 0) {
    trace_.SetPoints(points);
    trace_.SetSyncOn(syncOn);
    trace_.ResetTrace();
    // Cleared last, because ResetTrace itself requests a redraw and tests should count only what
    // follows.
    redraws_ = 0;
  }
  void Feed(const std::vector<std::int16_t>& block) {
    trace_.FeedSamples(static_cast<std::int32_t>(block.size()), block.data());
  }

  OscTrace trace_;
  int redraws_ = 0;
};

TEST_F(OscTraceTest, ConstructedShowingAClearedBufferOne) {
  EXPECT_EQ(trace_.Points(), 8192);
  EXPECT_EQ(trace_.FullScale(), 32768.0);
  EXPECT_EQ(trace_.SyncOn(), 0);
  EXPECT_EQ(trace_.ReferenceLevel(), 0);
  EXPECT_EQ(trace_.DisplayBuffer(), 1);
  EXPECT_EQ(trace_.FillBuffer(), 0);
  // A new trace waits for exactly its 8192 points; the 10 extra samples are added to the count by
  // ResetTrace.
  EXPECT_EQ(trace_.Remaining(), 8192);
  EXPECT_FALSE(trace_.Triggered());
  EXPECT_EQ(Shown(trace_), std::vector<std::int16_t>(8193, 0));
}

TEST_F(OscTraceTest, FirstTraceAfterResetIsCollectedTwiceIntoBufferZero) {
  Restart(48);
  EXPECT_EQ(trace_.Remaining(), 58);

  const auto first = Ramp(1, 58);
  Feed(first);
  EXPECT_EQ(Shown(trace_), std::vector<std::int16_t>(49, 0)) << "the picture stays flat";
  EXPECT_EQ(trace_.FillBuffer(), 0);
  // The first completion advances the index but not the buffer: the second trace overwrites buffer
  // 0, and only then is that buffer displayed.
  EXPECT_EQ(trace_.FillIndex(), 1);
  EXPECT_EQ(redraws_, 1);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), trace_.Buffer(0).begin()));

  const auto second = Ramp(101, 58);
  Feed(second);
  EXPECT_EQ(trace_.DisplayBuffer(), 0);
  // Of the 58 samples collected, the first 49 are shown, here 101 to 149.
  EXPECT_EQ(Shown(trace_), Ramp(101, 49));
  EXPECT_EQ(trace_.FillBuffer(), 1);
  EXPECT_EQ(redraws_, 2);
}

TEST_F(OscTraceTest, LaterTracesAlternateBuffersAndStayUntilTheNextCompletes) {
  Restart(48);
  Feed(Ramp(1, 58));
  Feed(Ramp(101, 58));

  Feed(Ramp(201, 30));
  EXPECT_EQ(Shown(trace_), Ramp(101, 49)) << "a half-collected trace does not reach the picture";
  EXPECT_EQ(redraws_, 2);
  // 30 + 28 makes the 58 samples needed, and the ramp continues at 231, so a seam between the
  // blocks would show.
  Feed(Ramp(231, 28));
  EXPECT_EQ(trace_.DisplayBuffer(), 1);
  EXPECT_EQ(Shown(trace_), Ramp(201, 49));

  Feed(Ramp(301, 58));
  EXPECT_EQ(trace_.DisplayBuffer(), 0);
  EXPECT_EQ(Shown(trace_), Ramp(301, 49));
  EXPECT_EQ(redraws_, 4);
}

TEST_F(OscTraceTest, OversizedBlockCompletesTheTraceAndDropsTheRest) {
  Restart(48);
  Feed(Ramp(1, 58));
  // Only 1000 to 1057 are taken; the other 142 samples do not start the next trace.
  Feed(Ramp(1000, 200));
  EXPECT_EQ(Shown(trace_), Ramp(1000, 49));
  EXPECT_EQ(trace_.FillPosition(), 0);
  EXPECT_EQ(trace_.Remaining(), 58);

  Feed(Ramp(-500, 58));
  EXPECT_EQ(Shown(trace_), Ramp(-500, 49)) << "nothing of the oversized block was carried over";
}

TEST_F(OscTraceTest, EmptyOrNegativeCountsCollectNothing) {
  Restart(48);
  const std::int16_t block[] = {1, 2, 3};
  trace_.FeedSamples(0, block);
  trace_.FeedSamples(-4, block);
  EXPECT_EQ(trace_.Remaining(), 58);
  EXPECT_EQ(trace_.FillPosition(), 0);
  EXPECT_EQ(redraws_, 0);
}

TEST_F(OscTraceTest, ResetRestartsAndClearsBothBuffers) {
  Restart(48);
  Feed(Ramp(1, 58));
  Feed(Ramp(101, 58));
  Feed(Ramp(201, 20));
  trace_.ResetTrace();
  // Two completed traces and the reset make three requests; the 20 samples of the unfinished trace
  // add none.
  EXPECT_EQ(redraws_, 3);
  EXPECT_EQ(trace_.Remaining(), 58);
  EXPECT_EQ(trace_.FillIndex(), 0);
  EXPECT_EQ(trace_.FillBuffer(), 0);
  EXPECT_EQ(trace_.FillPosition(), 0);
  EXPECT_EQ(trace_.DisplayBuffer(), 1);
  for (int b = 0; b < 2; ++b) {
    for (std::int16_t s : trace_.Buffer(b)) ASSERT_EQ(s, 0) << "buffer " << b;
  }
}

TEST_F(OscTraceTest, NullBlockResets) {
  Restart(48, 1);
  Feed({-1, 1, 2, 3});
  ASSERT_TRUE(trace_.Triggered());
  // A null block resets even though its count is positive. The single redraw below comes from that
  // reset, as four samples complete nothing.
  trace_.FeedSamples(4, nullptr);
  EXPECT_FALSE(trace_.Triggered());
  EXPECT_EQ(trace_.Remaining(), 58);
  EXPECT_EQ(trace_.FillPosition(), 0);
  EXPECT_EQ(trace_.Buffer(0)[0], 0);
  EXPECT_EQ(redraws_, 1);
}

TEST_F(OscTraceTest, CopiesCollectIndependently) {
  Restart(48);
  Feed(Ramp(1, 58));
  OscTrace copy = trace_;
  // An empty request is allowed: the copy completes a trace without one.
  copy.SetRedrawRequest({});
  const auto second = Ramp(101, 58);
  copy.FeedSamples(58, second.data());
  EXPECT_EQ(Shown(copy), Ramp(101, 49));
  EXPECT_EQ(Shown(trace_), std::vector<std::int16_t>(49, 0));
}

// --- trigger ---

struct NoCrossingCase {
  const char* name;
  std::vector<std::int16_t> block;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in failure
// messages.
void PrintTo(const NoCrossingCase& c, std::ostream* os) { *os << c.name; }

class OscSyncSkip : public OscTraceTest, public ::testing::WithParamInterface<NoCrossingCase> {};

TEST_P(OscSyncSkip, BlockWithoutRisingCrossingIsSkippedWhole) {
  Restart(48, 1);
  Feed(GetParam().block);
  EXPECT_FALSE(trace_.Triggered());
  EXPECT_EQ(trace_.Remaining(), 58);
  EXPECT_EQ(trace_.FillPosition(), 0);
  EXPECT_EQ(trace_.Buffer(0)[0], 0);
  EXPECT_EQ(redraws_, 0);
}

// A crossing needs a negative sample followed by one that is zero or above. ZeroThenPositive has
// no negative, and NegativeAtTheVeryEnd has no successor within its block.
INSTANTIATE_TEST_SUITE_P(
    Osc, OscSyncSkip,
    ::testing::Values(NoCrossingCase{"OnlyPositive", std::vector<std::int16_t>(100, 1000)},
                      NoCrossingCase{"OnlyNegative", std::vector<std::int16_t>(100, -1000)},
                      NoCrossingCase{"FallingOnly", {5, 3, 0, -2, -7}},
                      NoCrossingCase{"ZeroThenPositive", {0, 0, 4, 9}},
                      NoCrossingCase{"NegativeAtTheVeryEnd", {3, 2, 1, -1}},
                      NoCrossingCase{"SingleSample", {-1}}),
    [](const ::testing::TestParamInfo<NoCrossingCase>& info) { return std::string(info.param.name); });

TEST_F(OscTraceTest, SyncStartsAtTheLastNegativeSampleBeforeTheCrossing) {
  Restart(48, 1);
  std::vector<std::int16_t> block(30, 7);
  // A falling edge at 2/3 and a run of negatives before the one rising crossing.
  block[3] = -9;
  block[4] = -2;
  block[5] = -1;
  block[6] = -3;
  block[7] = -4;
  block[8] = -6;
  block[9] = -8;
  block[10] = -5;
  // Zero already counts as risen, so the crossing is the pair -5, 0 and collection starts at index
  // 10: 30 - 10 = 20 samples stored, 58 - 20 = 38 to go.
  block[11] = 0;
  Feed(block);
  EXPECT_TRUE(trace_.Triggered());
  EXPECT_EQ(trace_.FillPosition(), 20);
  EXPECT_EQ(trace_.Remaining(), 38);
  EXPECT_TRUE(std::equal(block.begin() + 10, block.end(), trace_.Buffer(0).begin()));
}

// The pair at indexes 2 and 3 is the last one in the block, so a search that stops one pair early
// would miss it.
TEST_F(OscTraceTest, SyncFindsACrossingInTheLastPair) {
  Restart(48, 1);
  Feed({5, 4, -1, 2});
  EXPECT_TRUE(trace_.Triggered());
  EXPECT_EQ(trace_.FillPosition(), 2);
  EXPECT_EQ(trace_.Buffer(0)[0], -1);
  EXPECT_EQ(trace_.Buffer(0)[1], 2);
}

TEST_F(OscTraceTest, SyncedTraceContinuesWithoutCrossingsAndRearmsWhenComplete) {
  Restart(48, 1);
  Feed({-1, 1});
  // 2 + 56 reaches 58. Once triggered, samples are taken without looking for another crossing, and
  // completion clears the trigger.
  Feed(std::vector<std::int16_t>(56, 500));  // completes the trace
  EXPECT_EQ(redraws_, 1);
  EXPECT_FALSE(trace_.Triggered());

  Feed(std::vector<std::int16_t>(100, 500));
  EXPECT_EQ(trace_.FillPosition(), 0) << "the next trace waits for a crossing again";
  Feed({-2, 3, 4});
  EXPECT_EQ(trace_.FillPosition(), 3);
}

TEST_F(OscTraceTest, WithoutSyncCollectingStartsAtOnce) {
  Restart(48, 0);
  Feed({9, 8, 7});
  // Triggered reports only a found crossing, so it stays false while unsynchronised samples are
  // collected.
  EXPECT_FALSE(trace_.Triggered());
  EXPECT_EQ(trace_.FillPosition(), 3);
  EXPECT_EQ(trace_.Buffer(0)[0], 9);
}

// --- settings ---

TEST_F(OscTraceTest, PointsAreBoundedToWhatABufferHolds) {
  struct Case {
    std::int32_t asked;
    std::int32_t kept;
  };
  // The upper bound leaves room for the 10 extra samples: 8198 + 10 = 8208.
  const Case cases[] = {{INT_MIN, 1}, {-5, 1}, {0, 1}, {1, 1}, {48, 48}, {4800, 4800},
                        {8198, 8198}, {8199, 8198}, {10000, 8198}, {INT_MAX, 8198}};
  for (const Case& c : cases) {
    trace_.SetPoints(c.asked);
    EXPECT_EQ(trace_.Points(), c.kept) << c.asked;
    // The remaining count is checked after a reset, which sets it from the points just kept.
    trace_.ResetTrace();
    EXPECT_EQ(trace_.Remaining(), c.kept + 10) << c.asked;
    EXPECT_EQ(trace_.Displayed().size(), static_cast<std::size_t>(c.kept) + 1) << c.asked;
  }
}

TEST_F(OscTraceTest, LongestTraceFillsItsBufferExactly) {
  Restart(100000);
  const std::vector<std::int16_t> block(kTraceCapacity * 2, 77);
  Feed(block);
  // Fed twice because the first trace after a reset is not displayed; each call fills one trace
  // and drops its surplus.
  Feed(block);
  const auto shown = trace_.Displayed();
  EXPECT_EQ(shown.size(), 8199u);
  EXPECT_EQ(shown.back(), 77);
  EXPECT_EQ(trace_.Buffer(0).back(), 77) << "all 8208 samples collected";
}

TEST_F(OscTraceTest, OnlyAPositiveFiniteFullScaleIsTaken) {
  // Differs from the default of 32768, so a rejected value that restored the default would be
  // noticed.
  trace_.SetFullScale(128.0);
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    trace_.SetFullScale(bad);
    EXPECT_EQ(trace_.FullScale(), 128.0) << bad;
  }
  trace_.SetReferenceLevel(-300);
  EXPECT_EQ(trace_.ReferenceLevel(), -300);
}

}  // namespace
}  // namespace vexlo::audio
