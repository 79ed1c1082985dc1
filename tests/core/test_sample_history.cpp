// The history of a stream's newest samples: the ring's wrap, blocks longer
// than it, reads of more than it holds, and the sink that keeps one channel
// of an aligned capture's frames in it.

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "core/capture/sample_history.h"

namespace vexlo {
namespace {

using capture::SampleHistory;

// 0, 1, 2, ... from `first`.
std::vector<std::int16_t> Ramp(std::int16_t first, std::size_t count) {
  std::vector<std::int16_t> v(count);
  std::iota(v.begin(), v.end(), first);
  return v;
}

std::vector<double> Scaled(const std::vector<std::int16_t>& v, double fullScale) {
  std::vector<double> out;
  for (const std::int16_t s : v) out.push_back(s / fullScale);
  return out;
}

TEST(SampleHistory, KeepsTheNewestSamplesOldestFirst) {
  struct Case {
    const char* name;
    std::vector<std::size_t> blocks;  // appended one after another, samples counted on from 0
    std::size_t asked;
    std::vector<std::int16_t> expected;  // of a ring of 8
  };
  const Case cases[] = {
      {"nothing yet", {}, 4, {}},
      {"less than asked", {3}, 8, {0, 1, 2}},
      {"the newest of what is there", {5}, 2, {3, 4}},
      {"across the ring's end", {6, 5}, 8, {3, 4, 5, 6, 7, 8, 9, 10}},
      {"a block longer than the ring", {3, 20}, 8, {15, 16, 17, 18, 19, 20, 21, 22}},
      {"exactly the ring, twice", {8, 8}, 8, {8, 9, 10, 11, 12, 13, 14, 15}},
      {"more asked than it can hold", {9, 9}, 100, {10, 11, 12, 13, 14, 15, 16, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleHistory history(8);
    history.Clear(128.0);
    std::size_t total = 0;
    for (const std::size_t n : c.blocks) {
      history.Append(Ramp(static_cast<std::int16_t>(total), n));
      total += n;
    }
    std::vector<double> out(3, 99.0);  // whatever it held goes
    history.CopyLatest(c.asked, out);
    EXPECT_EQ(out, Scaled(c.expected, 128.0));
    std::vector<std::int16_t> raw(3, 99);
    history.CopyLatest(c.asked, raw);
    EXPECT_EQ(raw, c.expected);
    EXPECT_EQ(history.Total(), total);
    EXPECT_EQ(history.Size(), std::min<std::size_t>(total, 8));
  }
}

TEST(SampleHistory, ClearForgetsEverythingAndSetsTheScale) {
  SampleHistory history(4);
  EXPECT_EQ(history.FullScale(), 32768.0);
  history.Append(Ramp(100, 3));
  history.Clear(128.0);
  EXPECT_EQ(history.Total(), 0u);
  EXPECT_EQ(history.Size(), 0u);
  history.Append({std::vector<std::int16_t>{-128, 64}});
  std::vector<double> out;
  history.CopyLatest(4, out);
  EXPECT_EQ(out, (std::vector<double>{-1.0, 0.5}));
  history.Clear(0.0);  // no scale: keeps the one it has
  EXPECT_EQ(history.FullScale(), 128.0);
}

TEST(HistoryFrameSink, KeepsItsLaneOfTheFrames) {
  SampleHistory history(16);
  capture::HistoryFrameSink sink(history, 1);
  ASSERT_TRUE(sink.Begin({48000, 3, 16}));
  EXPECT_EQ(sink.Error(), "");
  // Frames of three channels: lane 1 holds 10, 11, 12, 13.
  ASSERT_TRUE(sink.Write(std::vector<std::int16_t>{0, 10, 20, 1, 11, 21}));
  ASSERT_TRUE(sink.Write(std::vector<std::int16_t>{2, 12, 22, 3, 13, 23}));
  EXPECT_TRUE(sink.End());
  std::vector<double> out;
  history.CopyLatest(16, out);
  EXPECT_EQ(out, Scaled({10, 11, 12, 13}, 32768.0));

  // A new capture starts a new history.
  capture::HistoryFrameSink single(history);
  ASSERT_TRUE(single.Begin({48000, 1, 8}));
  ASSERT_TRUE(single.Write(std::vector<std::int16_t>{256, -256}));
  history.CopyLatest(16, out);
  EXPECT_EQ(out, Scaled({256, -256}, 32768.0));

  capture::HistoryFrameSink beyond(history, 2);
  EXPECT_FALSE(beyond.Begin({48000, 2, 16}));
  EXPECT_EQ(beyond.Error(), "the frames have no channel 2");
}

}  // namespace
}  // namespace vexlo
