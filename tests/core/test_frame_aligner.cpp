// Channels lined up sample for sample: a device made by hand whose every
// sample tells its place on the device's clock, so each frame written must
// hold, in every channel, the sample of one and the same moment, or silence
// exactly where that channel's audio is missing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/capture/frame_aligner.h"
#include "core/capture/frame_sink.h"
#include "core/platform/clock.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_signal.h"

namespace vexlo {
namespace {

using capture::FrameAligner;
using capture::GapKind;
using capture::StreamFormat;

constexpr std::int64_t kFrequency = 1'000'000'000;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kPacketFrames = 480;  // 10 ms

// Keeps the frames as they come; fails from write `failAt` on (0: never).
class KeptFrames final : public capture::FrameSink {
 public:
  explicit KeptFrames(int failAt = 0) : m_failAt(failAt) {}
  bool Begin(const capture::FrameFormat& format) override {
    format_ = format;
    return true;
  }
  bool Write(std::span<const std::int16_t> samples) override {
    if (m_failAt != 0 && ++m_writes >= m_failAt) return false;
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    return true;
  }
  bool End() override { return true; }
  std::string Error() const override { return "disk full"; }

  capture::FrameFormat format_;
  std::vector<std::int16_t> samples_;

 private:
  int m_failAt;
  int m_writes = 0;
};

// One channel of the device made by hand.
struct Channel {
  std::uint64_t start = 0;  // device frame where its stream begins
  bool silent = false;      // never delivers
  std::set<std::uint64_t> lost;               // packets that never come
  std::map<std::uint64_t, std::uint32_t> lengths;  // packets of another length
};

Channel StartingAt(std::uint64_t start, std::set<std::uint64_t> lost = {}) {
  Channel c;
  c.start = start;
  c.lost = std::move(lost);
  return c;
}
Channel Losing(std::set<std::uint64_t> lost) { return StartingAt(0, std::move(lost)); }
Channel WithLengths(std::map<std::uint64_t, std::uint32_t> lengths) {
  Channel c;
  c.lengths = std::move(lengths);
  return c;
}
Channel Silent() {
  Channel c;
  c.silent = true;
  return c;
}

// How the stamps jitter, in packets: symmetric (uniform in +/- size) or late
// (a callback that runs late: exponential lateness of mean size).
struct Jitter {
  double size = 0.0;
  bool late = false;
};

struct Device {
  std::uint32_t bits = 16;
  double driftPpm = 0.0;  // positive: the device clock is slow
  std::vector<Channel> channels;
  std::uint64_t until = 0;  // device frame where the last packets end

  std::uint32_t SampleBytes() const { return bits / 8; }
  std::uint32_t PacketBytes() const { return static_cast<std::uint32_t>(kPacketFrames) * SampleBytes(); }
  StreamFormat Format() const { return {kRate, bits, PacketBytes(), kFrequency}; }

  // The sample at device frame f as a frame holds it: never 0, which is silence.
  std::int16_t Sample(std::uint64_t f) const {
    return bits == 16 ? static_cast<std::int16_t>(f % 32000 + 1) : static_cast<std::int16_t>((f % 120 + 1 - 128) * 256);
  }
  void PutSample(std::uint64_t f, std::uint8_t* out) const {
    if (bits == 16) {
      const auto word = static_cast<std::uint16_t>(Sample(f));
      out[0] = static_cast<std::uint8_t>(word & 0xFF);
      out[1] = static_cast<std::uint8_t>(word >> 8);
    } else {
      out[0] = static_cast<std::uint8_t>(f % 120 + 1);
    }
  }
  std::uint64_t StampAt(std::uint64_t frame, double jitterTicks = 0.0) const {
    const double ticks = static_cast<double>(frame) * kFrequency / kRate * (1.0 + driftPpm * 1e-6) + jitterTicks;
    return 5'000'000'000'000 + static_cast<std::uint64_t>(std::llround(ticks));
  }
  // The stamp of channel c's packet k, ending at device frame `end`: a fixed
  // pseudo-random jitter of its own.
  std::uint64_t Stamp(std::size_t c, std::uint64_t k, std::uint64_t end, const Jitter& jitter) const {
    const double u = static_cast<double>(sim::SplitMix(c * 1'000'003 + k) >> 11) * 0x1.0p-53;
    const double packets = jitter.late ? -std::log1p(-u) * jitter.size : (2.0 * u - 1.0) * jitter.size;
    return StampAt(end, packets * kPacketFrames * kFrequency / kRate);
  }
  // Whether channel c has the sample of device frame f.
  bool Has(std::size_t c, std::uint64_t f) const {
    const Channel& ch = channels[c];
    if (ch.silent || f < ch.start) return false;
    const std::uint64_t k = (f - ch.start) / kPacketFrames;
    if (ch.lost.count(k) != 0) return false;
    const auto it = ch.lengths.find(k);
    if (it == ch.lengths.end()) return true;
    if (it->second > PacketBytes()) return false;  // oversize: nothing taken
    return (f - ch.start - k * kPacketFrames) * SampleBytes() + SampleBytes() <= it->second;
  }

  // Where the last channel to end its packets ends them.
  std::uint64_t CommonEnd() const {
    std::uint64_t end = until;
    for (const Channel& ch : channels) {
      if (!ch.silent) end = std::min(end, ch.start + (until - ch.start) / kPacketFrames * kPacketFrames);
    }
    return end;
  }

  // Every packet of every channel in the order the device ends them.
  void FeedAll(FrameAligner& aligner, const Jitter& jitter = {}) const {
    std::vector<std::tuple<std::uint64_t, std::size_t, std::uint64_t>> order;  // end frame, channel, packet
    for (std::size_t c = 0; c < channels.size(); ++c) {
      if (channels[c].silent) continue;
      for (std::uint64_t k = 0; channels[c].start + (k + 1) * kPacketFrames <= until; ++k) {
        if (channels[c].lost.count(k) == 0) order.emplace_back(channels[c].start + (k + 1) * kPacketFrames, c, k);
      }
    }
    std::sort(order.begin(), order.end());
    std::vector<std::uint8_t> bytes;
    for (const auto& [end, c, k] : order) {
      const auto it = channels[c].lengths.find(k);
      const std::uint32_t length = it == channels[c].lengths.end() ? PacketBytes() : it->second;
      bytes.assign(std::max(length, PacketBytes()), 0);
      for (std::uint64_t i = 0; i < kPacketFrames; ++i) PutSample(end - kPacketFrames + i, &bytes[i * SampleBytes()]);
      aligner.Add(c, Stamp(c, k, end, jitter), std::span(bytes.data(), length), length);
      EXPECT_TRUE(aligner.Emit());
    }
  }
};

std::string Check(const Device& d, const KeptFrames& sink, std::uint64_t origin, std::uint64_t frames) {
  const std::size_t n = d.channels.size();
  if (sink.samples_.size() != frames * n) {
    return "frames: " + std::to_string(sink.samples_.size() / n) + " instead of " + std::to_string(frames);
  }
  for (std::uint64_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < n; ++c) {
      const std::int16_t want = d.Has(c, origin + i) ? d.Sample(origin + i) : 0;
      const std::int16_t got = sink.samples_[i * n + c];
      if (got != want) {
        return "frame " + std::to_string(i) + " channel " + std::to_string(c) + ": " + std::to_string(got) +
               " instead of " + std::to_string(want);
      }
    }
  }
  return "";
}

std::vector<StreamFormat> Formats(const Device& d) { return std::vector<StreamFormat>(d.channels.size(), d.Format()); }

TEST(FrameAligner, EveryFrameHoldsOneMomentOfEveryChannel) {
  struct Case {
    const char* name;
    Device device;
    std::uint64_t limit;   // frames; 0: until the end
    std::uint64_t origin;  // device frame of the first frame written
  };
  Device together{16, 0.0, {{}, {}, {}}, 100 * kPacketFrames};
  Device staggered{
      16, 0.0, {{}, StartingAt(3 * kPacketFrames), StartingAt(5 * kPacketFrames + 100)}, 100 * kPacketFrames};
  Device faults{16, 0.0, {}, 100 * kPacketFrames};
  faults.channels = {WithLengths({{5, 958}, {7, 0}, {9, 8193}, {12, 1}}), Losing({10}), Losing({20, 21, 22, 98})};
  // Placing a channel by nominal time across 90 packets of a clock 300 ppm
  // slow would put it 13 samples off.
  Device drifting{
      16, 300.0, {{}, StartingAt(50 * kPacketFrames), StartingAt(90 * kPacketFrames + 7)}, 300 * kPacketFrames};
  Device eightBit{8, -80.0, {{}, StartingAt(2 * kPacketFrames, {3, 4})}, 60 * kPacketFrames};
  // Past the skew allowance: the others go on while it is missing, and it
  // comes back in its place.
  Device stalling{16, 0.0, {{}, {}, {}}, 700 * kPacketFrames};
  for (std::uint64_t k = 100; k < 450; ++k) stalling.channels[1].lost.insert(k);
  // The last channel starts while one that has delivered is missing its
  // newest packet (lost, or still on its way): the origin lies past what
  // that channel holds, and the rest of its lead-in comes after it.
  Device lostAtStart{16, 0.0, {Losing({5}), StartingAt(5 * kPacketFrames + 100)}, 40 * kPacketFrames};
  Device twoLostAtStart{16, 0.0, {Losing({5, 6}), StartingAt(6 * kPacketFrames)}, 40 * kPacketFrames};
  Device thirdLostAtStart{
      16, 0.0, {{}, Losing({5}), StartingAt(5 * kPacketFrames + 100)}, 40 * kPacketFrames};
  const Case cases[] = {
      {"one loses its packet as the other starts", lostAtStart, 0, 5 * kPacketFrames + 100},
      {"one loses two packets as the other starts", twoLostAtStart, 0, 6 * kPacketFrames},
      {"a third channel loses its packet as the last starts", thirdLostAtStart, 0, 5 * kPacketFrames + 100},
      {"together, to the limit", together, 48000 / 2, 0},
      {"together, to the end", together, 0, 0},
      {"started one after another", staggered, 0, 5 * kPacketFrames + 100},
      {"short, empty, oversized and lost packets", faults, 0, 0},
      {"a drifting clock", drifting, 0, 90 * kPacketFrames + 7},
      {"8-bit audio", eightBit, 0, 2 * kPacketFrames},
      {"a channel that stalls for 3.5 s", stalling, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptFrames sink;
    FrameAligner aligner(Formats(c.device), sink, c.limit);
    c.device.FeedAll(aligner);
    EXPECT_TRUE(aligner.Finish());
    const std::uint64_t frames = c.limit != 0 ? c.limit : c.device.CommonEnd() - c.origin;
    EXPECT_EQ(Check(c.device, sink, c.origin, frames), "");
    EXPECT_EQ(aligner.Frames(), frames);
    EXPECT_EQ(aligner.Done(), c.limit != 0);
    for (std::size_t l = 0; l < c.device.channels.size(); ++l) {
      EXPECT_EQ(aligner.LeadInBytes(l), (c.origin - c.device.channels[l].start) * c.device.SampleBytes()) << l;
    }
  }
}

// Several channels wait for the stamps that place them; a lone one has
// nothing to be placed against, so its frames come as its packets are
// decided (a live spectrum shows at once, not seconds later).
TEST(FrameAligner, ALoneChannelIsWrittenWithoutWaitingForStamps) {
  for (const std::size_t channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    Device d;
    d.channels.assign(channels, Channel{});
    d.until = 2 * kRate;
    KeptFrames sink;
    FrameAligner aligner(std::vector<StreamFormat>(channels, d.Format()), sink);
    d.FeedAll(aligner);
    const std::uint64_t frames = sink.samples_.size() / channels;
    if (channels == 1) {
      EXPECT_GT(frames, kRate) << "written before the stamps of five seconds";
    } else {
      EXPECT_EQ(frames, 0u) << "held for the stamps that place the channels";
    }
  }
}

TEST(FrameAligner, LogsGapsOnTheCapturesTime) {
  Device d{16, 0.0, {WithLengths({{7, 0}}), StartingAt(2 * kPacketFrames, {10, 11})}, 40 * kPacketFrames};
  KeptFrames sink;
  FrameAligner aligner(Formats(d), sink);
  d.FeedAll(aligner);
  ASSERT_TRUE(aligner.Finish());
  const std::vector<capture::CaptureGap> gaps = aligner.Gaps();
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(aligner.GapCount(), 2u);
  // Times from the first packet of all: channel 0's, 2 packets before channel 1's.
  EXPECT_EQ(gaps[0].lane, 0u);
  EXPECT_EQ(gaps[0].gap.kind, GapKind::kEmpty);
  EXPECT_NEAR(gaps[0].seconds, 7 * 0.01, 1e-9);
  EXPECT_EQ(gaps[1].lane, 1u);
  EXPECT_EQ(gaps[1].gap.kind, GapKind::kLost);
  EXPECT_EQ(gaps[1].gap.packets, 2u);
  EXPECT_NEAR(gaps[1].seconds, (2 + 12) * 0.01, 1e-9);
  ASSERT_TRUE(aligner.FirstStamp().has_value());
  EXPECT_EQ(*aligner.FirstStamp(), d.StampAt(kPacketFrames));
}

// A channel that has brought nothing when another has a second of audio
// does not hold it up: it is silence until it comes, logged as stalled,
// and placed by its own first stamps (exactly, as they do not jitter); one
// that never comes has no alignment to speak of.
TEST(FrameAligner, ChannelsThatComeLateOrNeverAreSilence) {
  const struct {
    const char* name;
    Device device;
    std::uint64_t stalledBytes;
    std::optional<std::uint64_t> uncertainty;
  } cases[] = {
      {"starts 1.5 s late",
       {16, 0.0, {{}, StartingAt(150 * kPacketFrames)}, 300 * kPacketFrames},
       150 * kPacketFrames * 2,
       0},
      {"never delivers", {16, 0.0, {{}, Silent()}, 300 * kPacketFrames}, 300 * kPacketFrames * 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeptFrames sink;
    FrameAligner aligner(Formats(c.device), sink);
    c.device.FeedAll(aligner);
    ASSERT_TRUE(aligner.Finish());
    EXPECT_EQ(Check(c.device, sink, 0, 300 * kPacketFrames), "");
    const auto gaps = aligner.Gaps();
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].lane, 1u);
    EXPECT_EQ(gaps[0].gap.kind, GapKind::kStalled);
    EXPECT_EQ(gaps[0].gap.missingBytes, c.stalledBytes);
    EXPECT_EQ(aligner.Timeline(1).BytesMissing(), c.stalledBytes);
    EXPECT_EQ(aligner.AlignmentUncertainty(1, 0), c.uncertainty);
    EXPECT_EQ(aligner.AlignmentUncertainty(0, 1), c.uncertainty);
    EXPECT_EQ(aligner.AlignmentUncertainty(0, 0), 0u);
  }
}

// The clock of all channels together, from every channel's stamps.
TEST(FrameAligner, ReadsOneClockFromAllChannels) {
  Device d{16, 100.0, {{}, StartingAt(3 * kPacketFrames), Losing({4, 5})}, 500 * kPacketFrames};
  KeptFrames sink;
  FrameAligner aligner(Formats(d), sink);
  EXPECT_FALSE(aligner.ClockPpm().has_value());
  d.FeedAll(aligner);
  ASSERT_TRUE(aligner.ClockPpm().has_value());
  EXPECT_NEAR(*aligner.ClockPpm(), -99.99, 1e-3);
}

// How many samples channel c's frames lie after channel 0's: read from the
// samples themselves (each tells its device frame), the same in every frame
// where both have audio; none when they disagree or never both have audio.
std::optional<std::int64_t> PlacementError(const Device& d, const KeptFrames& sink, std::size_t c) {
  const std::size_t n = d.channels.size();
  std::optional<std::int64_t> error;
  for (std::size_t i = 0; i * n < sink.samples_.size(); ++i) {
    const std::int16_t a = sink.samples_[i * n];
    const std::int16_t b = sink.samples_[i * n + c];
    if (a == 0 || b == 0) continue;
    std::int64_t e = (static_cast<std::int64_t>(b) - a) % 32000;
    if (e > 16000) e -= 32000;
    if (e < -16000) e += 32000;
    if (error && *error != e) return std::nullopt;
    error = e;
  }
  return error;
}

// Stamps that jitter, symmetrically or late only, by a sizeable part of a
// packet: the channels are placed by all of their stamps, within the
// uncertainty the aligner states (exactly where it states none), never
// invent a gap and find each lost packet exactly; the clock reads 0 within
// its uncertainty. (Placed by one stamp against one, the channels were 2 to
// 10 samples off at 1 % of a packet, and at 35 % every channel had gaps.)
TEST(FrameAligner, JitteredStampsLineUpTheChannelsAndInventNoGaps) {
  const struct {
    const char* name;
    Jitter jitter;
    std::set<std::uint64_t> lost;  // of channel 2
  } cases[] = {
      {"symmetric, 1 % of a packet", {0.01, false}, {}},
      {"late, 1 % of a packet", {0.01, true}, {}},
      {"symmetric, 35 % of a packet", {0.35, false}, {}},
      {"late, 35 % of a packet", {0.35, true}, {}},
      {"symmetric, 35 % of a packet, lost packets", {0.35, false}, {40, 41, 300, 450}},
      // Later than 0.9 of a packet just before a lost packet, a stamp cannot
      // be told from one on time just after it: that comes at 35 % once in 13.
      {"late, 15 % of a packet, lost packets", {0.15, true}, {40, 41, 300, 450}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Device d{16, 0.0, {{}, StartingAt(3 * kPacketFrames), Losing(c.lost), StartingAt(kPacketFrames)}, 500 * kPacketFrames};
    KeptFrames sink;
    FrameAligner aligner(Formats(d), sink);
    d.FeedAll(aligner, c.jitter);
    ASSERT_TRUE(aligner.Finish());
    std::uint64_t lostGaps = 0;
    for (const capture::CaptureGap& g : aligner.Gaps()) {
      EXPECT_EQ(g.lane, 2u) << "a gap invented in channel " << g.lane << " at " << g.seconds << " s";
      EXPECT_EQ(g.gap.kind, GapKind::kLost);
      lostGaps += g.gap.packets;
    }
    EXPECT_EQ(lostGaps, c.lost.size());
    for (std::size_t l = 0; l < d.channels.size(); ++l) {
      EXPECT_EQ(aligner.Timeline(l).PacketsLost(), l == 2 ? c.lost.size() : 0u) << l;
    }
    for (std::size_t l = 1; l < d.channels.size(); ++l) {
      SCOPED_TRACE(l);
      const std::optional<std::uint64_t> uncertainty = aligner.AlignmentUncertainty(l, 0);
      const std::optional<std::int64_t> error = PlacementError(d, sink, l);
      ASSERT_TRUE(uncertainty.has_value());
      ASSERT_TRUE(error.has_value());
      EXPECT_LE(static_cast<std::uint64_t>(std::abs(*error)), *uncertainty);
      if (c.jitter.size <= 0.01) {
        EXPECT_EQ(*uncertainty, 0u);
      }
      if (c.jitter.size >= 0.35) {
        EXPECT_GT(*uncertainty, 0u) << "so much jitter leaves some doubt";
      }
    }
    ASSERT_TRUE(aligner.ClockPpm().has_value());
    ASSERT_TRUE(aligner.ClockUncertaintyPpm().has_value());
    EXPECT_LE(std::abs(*aligner.ClockPpm()), *aligner.ClockUncertaintyPpm());
  }
}

TEST(FrameAligner, AFailedWriteStopsEverything) {
  Device d{16, 0.0, {{}, {}}, 0};
  KeptFrames sink(3);
  FrameAligner aligner(Formats(d), sink);
  std::vector<std::uint8_t> packet(d.PacketBytes(), 1);
  bool failed = false;
  for (std::uint64_t k = 0; k < 1000 && !failed; ++k) {
    for (std::size_t c = 0; c < 2; ++c) aligner.Add(c, d.StampAt((k + 1) * kPacketFrames), packet, d.PacketBytes());
    failed = !aligner.Emit();
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(aligner.Failed());
  EXPECT_EQ(aligner.Frames(), 2 * FrameAligner::kChunkFrames);
  EXPECT_FALSE(aligner.Finish());
  EXPECT_EQ(sink.samples_.size(), 2 * 2 * FrameAligner::kChunkFrames);
}

// ---- the simulated board ----

// Packets of the board's channels as they arrive, whole. A start may be tied
// to a callback: channel `start` begins from inside the callback that brings
// packet `after` (counted from 1) of channel `from`, so where it begins on the
// device's clock depends on that clock alone, never on how fast a thread runs.
struct Arrivals {
  struct Packet {
    std::uint32_t channel;
    std::uint64_t stamp;
    std::vector<std::uint8_t> bytes;
  };
  struct TiedStart {
    std::uint32_t from;
    std::size_t after;
    std::uint32_t start;
  };
  static std::int32_t Callback(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length, void* context,
                               std::uint32_t low, std::uint32_t high) {
    auto& a = *static_cast<Arrivals*>(context);
    std::size_t count = 0;
    {
      std::lock_guard lock(a.mutex);
      a.packets.push_back({channel, (static_cast<std::uint64_t>(high) << 32) | low, {data, data + length}});
      count = ++a.count[channel];
    }
    for (const TiedStart& t : a.starts) {
      if (t.from == channel && t.after == count) a.started[t.start] = a.board->TwStartAudioCapture(a.handles.at(t.start));
    }
    a.changed.notify_all();
    return 1;
  }
  // Until channel `channel` has brought `n` packets (against a hang: two minutes).
  bool WaitFor(std::uint32_t channel, std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(2), [&] { return count[channel] >= n; });
  }
  sim::SimBoard* board = nullptr;
  std::map<std::uint32_t, sdk::TwHandle> handles;
  std::vector<TiedStart> starts;  // set before the first start
  std::map<std::uint32_t, sdk::TwFlag> started;  // each written by one callback, read after the stop
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Packet> packets;
  std::map<std::uint32_t, std::size_t> count;
};

// Channels with the same tone, each losing every seventh packet of its own
// stream, all but the first started from inside a callback: lined up, they
// are the same sample for sample wherever they have audio, and each is
// silent exactly where its timeline lost audio.
TEST(FrameAlignerOnTheSimulatedBoard, ChannelsStartedOneAfterAnotherLineUp) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> channels;  // the first is started by the test
    std::vector<Arrivals::TiedStart> starts;
  } cases[] = {
      {"the second from the first's fifth packet", {0, 1}, {{0, 5, 1}}},
      // Channel 1 loses its 7th packet; channel 2's 6th (it runs one packet
      // behind) is the callback that starts channel 0, which so begins where
      // channel 1's lost packet ends, and whose first packet comes before
      // channel 1's next one: channel 1 has not brought all of its lead-in
      // when the last channel starts.
      {"the last while another is missing its newest packet", {1, 2, 0}, {{1, 1, 2}, {2, 6, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSettings settings;
    settings.stream.timeScale = 20;
    settings.stream.dropEvery = 7;
    sim::ChannelSettings tone;
    tone.signal = {sim::SignalKind::Sine, 1234.5, -3.0};
    settings.devices[0].channels = {tone, tone, tone};
    const std::size_t lanes = 3;
    Arrivals arrivals;
    arrivals.starts = c.starts;
    {
      sim::SimBoard board(settings);
      arrivals.board = &board;
      ASSERT_EQ(board.TwInitSDK(), 1);
      ASSERT_EQ(board.TwRegisterAudioStreamCallback(&Arrivals::Callback, &arrivals), 1);
      for (const std::uint32_t ch : c.channels) arrivals.handles[ch] = board.TwChannelOpen(ch);
      ASSERT_EQ(board.TwStartAudioCapture(arrivals.handles[c.channels[0]]), 1);
      ASSERT_TRUE(arrivals.WaitFor(c.channels.back(), 100));
      for (const std::uint32_t ch : c.channels) board.TwStopAudioCapture(arrivals.handles[ch]);
      board.TwUninitSDK();
    }
    for (const Arrivals::TiedStart& t : c.starts) EXPECT_EQ(arrivals.started[t.start], 1) << t.start;
    const StreamFormat format{48000, 16, 4096, platform::CounterFrequency()};
    capture::MemoryFrameSink memory;
    ASSERT_TRUE(memory.Begin({48000, static_cast<std::uint32_t>(lanes), 16}));
    FrameAligner aligner(std::vector<StreamFormat>(lanes, format), memory);
    for (const Arrivals::Packet& p : arrivals.packets) {
      aligner.Add(p.channel, p.stamp, p.bytes, static_cast<std::uint32_t>(p.bytes.size()));
      ASSERT_TRUE(aligner.Emit()) << aligner.Error();
    }
    ASSERT_TRUE(aligner.Finish()) << aligner.Error();
    const auto used = [&](std::size_t lane) {
      return std::find(c.channels.begin(), c.channels.end(), lane) != c.channels.end();
    };
    EXPECT_GE(aligner.LeadInBytes(c.channels[0]), 5u * 4096) << "the first channel's audio before the last began";
    EXPECT_EQ(aligner.LeadInBytes(c.channels.back()), 0u);
    ASSERT_GE(memory.Frames(), 90u * 2048);

    // Where each channel's timeline lost audio, in frames.
    std::vector<std::vector<bool>> lost(lanes, std::vector<bool>(memory.Frames(), false));
    for (std::size_t l = 0; l < lanes; ++l) {
      if (!used(l)) continue;
      EXPECT_GE(aligner.Timeline(l).PacketsLost(), 10u);
      for (const capture::StreamGap& g : aligner.Timeline(l).Gaps()) {
        ASSERT_EQ(g.kind, GapKind::kLost);
        for (std::uint64_t b = g.atByte; b < g.atByte + g.missingBytes; b += 2) {
          if (b < aligner.LeadInBytes(l)) continue;
          const std::uint64_t frame = (b - aligner.LeadInBytes(l)) / 2;
          if (frame < memory.Frames()) lost[l][frame] = true;
        }
      }
    }
    std::size_t compared = 0;
    for (std::size_t i = 0; i < memory.Frames(); ++i) {
      std::optional<double> common;
      bool all = true;
      for (std::size_t l = 0; l < lanes; ++l) {
        if (!used(l)) continue;
        if (lost[l][i]) {
          ASSERT_EQ(memory.Channel(l)[i], 0.0) << "channel " << l << " frame " << i;
          all = false;
        } else if (!common) {
          common = memory.Channel(l)[i];
        } else {
          ASSERT_EQ(memory.Channel(l)[i], *common) << "channel " << l << " frame " << i;
        }
      }
      compared += all ? 1 : 0;
    }
    EXPECT_GE(compared, 60u * 2048);
  }
}

}  // namespace
}  // namespace vexlo
