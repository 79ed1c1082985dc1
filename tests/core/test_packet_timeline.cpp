// A channel's packet timeline: where each packet's bytes go, the gaps it
// logs for lost, short, empty and oversized packets, jitter that must not
// show as gaps, and the clock's error, first on stamps made by hand, then
// on the simulated board's streams, whose settings are the ground truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/capture/packet_timeline.h"
#include "core/platform/clock.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_signal.h"

namespace vexlo {
namespace {

using capture::GapKind;
using capture::PacketPlacement;
using capture::PacketTimeline;
using capture::StreamFormat;
using capture::StreamGap;

constexpr std::int64_t kFrequency = 1'000'000'000;
constexpr std::uint32_t kPacket = 4096;

StreamFormat Format(std::int64_t frequency = kFrequency) { return {48000, 16, kPacket, frequency}; }

// What a test expects of a logged gap.
struct Expected {
  GapKind kind;
  std::uint64_t atByte;
  std::uint64_t missing;
  std::uint64_t packets;
  std::uint32_t length;
};

std::string Describe(const StreamGap& g) {
  return std::string(capture::GapKindName(g.kind)) + " at " + std::to_string(g.atByte) + " missing " +
         std::to_string(g.missingBytes) + " packets " + std::to_string(g.packets) + " length " +
         std::to_string(g.length);
}

void ExpectGaps(const std::vector<StreamGap>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size()) << (got.empty() ? std::string("none") : Describe(got.front()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(Describe(got[i]));
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].atByte, want[i].atByte);
    EXPECT_EQ(got[i].missingBytes, want[i].missing);
    EXPECT_EQ(got[i].packets, want[i].packets);
    EXPECT_EQ(got[i].length, want[i].length);
  }
}

// ---- stamps made by hand ----

// A packet of slot `slot` (0-based) with `length` bytes.
struct Packet {
  std::uint64_t slot;
  std::uint32_t length = kPacket;
};

// Stamps at the end of each slot, from `base`, on a device clock `driftPpm`
// slow, each moved by up to `jitter` of a packet either way, or (`late`)
// late by an exponential amount of mean `jitter` of a packet (a fixed
// pseudo-random sequence).
struct Stamps {
  std::uint64_t base = 1'000'000'000'000;
  double driftPpm = 0.0;
  double jitter = 0.0;
  bool late = false;

  std::uint64_t operator()(std::uint64_t slot) const {
    const double packetTicks = kPacket * Format().TicksPerByte() * (1.0 + driftPpm * 1e-6);
    const double u = static_cast<double>(sim::SplitMix(slot) >> 11) * 0x1.0p-53;
    const double unit = late ? -std::log1p(-u) : u * 2.0 - 1.0;
    const double ticks = static_cast<double>(slot + 1) * packetTicks + unit * jitter * packetTicks;
    return base + static_cast<std::uint64_t>(std::llround(ticks));
  }
};

std::vector<Packet> Slots(std::uint64_t count, std::vector<std::uint64_t> missing = {}) {
  std::vector<Packet> packets;
  for (std::uint64_t s = 0; s < count; ++s) {
    if (std::find(missing.begin(), missing.end(), s) == missing.end()) packets.push_back({s});
  }
  return packets;
}

std::vector<Packet> With(std::vector<Packet> packets, std::uint64_t slot, std::uint32_t length) {
  for (Packet& p : packets) {
    if (p.slot == slot) p.length = length;
  }
  return packets;
}

// Every packet's placement, from Add as it decides them and Flush at the end.
std::vector<PacketPlacement> Placements(PacketTimeline& t, const std::vector<std::uint64_t>& stamps,
                                        const std::vector<std::uint32_t>& lengths) {
  std::vector<PacketPlacement> placed;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    for (const PacketPlacement& p : t.Add(stamps[i], lengths[i])) placed.push_back(p);
  }
  for (const PacketPlacement& p : t.Flush()) placed.push_back(p);
  EXPECT_EQ(t.Pending(), 0u);
  return placed;
}

// Feeds the packets; every placement must continue the one before and end
// at its slot's end.
PacketTimeline Feed(const std::vector<Packet>& packets, const Stamps& stamps) {
  PacketTimeline t(Format());
  std::vector<std::uint64_t> stamped;
  std::vector<std::uint32_t> lengths;
  for (const Packet& p : packets) {
    stamped.push_back(stamps(p.slot));
    lengths.push_back(p.length);
  }
  const std::vector<PacketPlacement> placed = Placements(t, stamped, lengths);
  EXPECT_EQ(placed.size(), packets.size());
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < placed.size() && i < packets.size(); ++i) {
    const Packet& p = packets[i];
    EXPECT_EQ(placed[i].stamp, stamped[i]) << "slot " << p.slot;
    EXPECT_EQ(placed[i].at, end) << "slot " << p.slot;
    EXPECT_EQ(placed[i].End(), (p.slot + 1) * kPacket) << "slot " << p.slot;
    EXPECT_EQ(placed[i].dataBytes, p.length <= kPacket ? p.length : 0u) << "slot " << p.slot;
    end = placed[i].End();
  }
  return t;
}

TEST(PacketTimeline, LogsEachKindOfGapWhereItsAudioIsMissing) {
  const struct {
    const char* name;
    std::vector<Packet> packets;
    std::vector<Expected> gaps;
  } cases[] = {
      {"clean", Slots(20), {}},
      {"one lost", Slots(20, {4}), {{GapKind::kLost, 4 * kPacket, kPacket, 1, 0}}},
      {"three lost in a row", Slots(20, {4, 5, 6}), {{GapKind::kLost, 4 * kPacket, 3 * kPacket, 3, 0}}},
      {"short", With(Slots(20), 3, kPacket - 2), {{GapKind::kShort, 4 * kPacket - 2, 2, 1, kPacket - 2}}},
      {"empty", With(Slots(20), 3, 0), {{GapKind::kEmpty, 3 * kPacket, kPacket, 1, 0}}},
      {"oversize", With(Slots(20), 3, 8193), {{GapKind::kOversize, 3 * kPacket, kPacket, 1, 8193}}},
      {"lost, then short",
       With(Slots(20, {2}), 3, kPacket - 100),
       {{GapKind::kLost, 2 * kPacket, kPacket, 1, 0}, {GapKind::kShort, 4 * kPacket - 100, 100, 1, kPacket - 100}}},
      {"lost after the line has taken over",
       Slots(40, {30, 31}),
       {{GapKind::kLost, 30 * kPacket, 2 * kPacket, 2, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PacketTimeline t = Feed(c.packets, Stamps{});
    ExpectGaps(t.Gaps(), c.gaps);
    EXPECT_EQ(t.GapCount(), c.gaps.size());
    std::uint64_t missing = 0;
    std::uint64_t lost = 0;
    for (const Expected& g : c.gaps) {
      missing += g.missing;
      if (g.kind == GapKind::kLost) lost += g.packets;
    }
    EXPECT_EQ(t.BytesMissing(), missing);
    EXPECT_EQ(t.PacketsLost(), lost);
    EXPECT_EQ(t.Packets(), c.packets.size());
    EXPECT_EQ(t.EndByte(), (c.packets.back().slot + 1) * kPacket);
    EXPECT_EQ(t.BytesTaken() + t.BytesMissing(), t.EndByte());
  }
}

TEST(PacketTimeline, GapTimesCountFromTheFirstStamp) {
  const Stamps stamps;
  const PacketTimeline t = Feed(With(Slots(30, {9}), 20, 0), stamps);
  ASSERT_EQ(t.Gaps().size(), 2u);
  const double packetSeconds = kPacket / 96000.0;
  // Shown by the packets after the lost one and by the empty one itself.
  EXPECT_NEAR(t.Gaps()[0].seconds, 10 * packetSeconds, 1e-9);
  EXPECT_EQ(t.Gaps()[0].stamp, stamps(10));
  EXPECT_NEAR(t.Gaps()[1].seconds, 20 * packetSeconds, 1e-9);
}

// Stamps that jitter never make a gap, and lost packets among them are
// still found exactly: scattered by up to 34 % of a packet either way, or
// late by 35 % of a packet on average (one in ten more than 80 % late: read
// against a line through their middle, those were gaps).
TEST(PacketTimeline, JitterDoesNotShowAsGaps) {
  const struct {
    const char* name;
    Stamps stamps;
    std::vector<std::uint64_t> lost;
  } cases[] = {
      {"10 % either way", {.jitter = 0.10}, {}},
      {"34 % either way", {.jitter = 0.34}, {}},
      {"late by 35 %", {.jitter = 0.35, .late = true}, {}},
      {"10 % either way, lost packets", {.jitter = 0.10}, {3, 100, 500, 501}},
      {"34 % either way, lost packets", {.jitter = 0.34}, {3, 100, 500, 501}},
      {"late by 15 %, lost packets", {.jitter = 0.15, .late = true}, {3, 100, 500, 501}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PacketTimeline t = Feed(Slots(1000, c.lost), c.stamps);
    std::vector<Expected> gaps;
    for (std::size_t i = 0; i < c.lost.size(); ++i) {
      if (i > 0 && c.lost[i] == c.lost[i - 1] + 1) {
        gaps.back().missing += kPacket;
        ++gaps.back().packets;
      } else {
        gaps.push_back({GapKind::kLost, c.lost[i] * kPacket, kPacket, 1, 0});
      }
    }
    ExpectGaps(t.Gaps(), gaps);
  }
}

// A packet's slots wait for the stamps after it: the first begins the
// stream at once, the next ones wait for kEnvelopeStamps stamps in all (to
// find the envelope), and each is handed out once kDecideAfter packets are
// in from it on; Flush hands out the rest.
TEST(PacketTimeline, DecidesAPacketOnceTheStampsAfterItAreIn) {
  using T = PacketTimeline;
  PacketTimeline t(Format());
  const Stamps stamps;
  EXPECT_EQ(t.Add(stamps(0), kPacket).size(), 1u) << "the first begins the stream";
  for (std::uint64_t s = 1; s + 1 < T::kEnvelopeStamps; ++s) EXPECT_TRUE(t.Add(stamps(s), kPacket).empty()) << s;
  const std::span<const PacketPlacement> first = t.Add(stamps(T::kEnvelopeStamps - 1), kPacket);
  ASSERT_EQ(first.size(), T::kEnvelopeStamps - T::kDecideAfter);
  EXPECT_EQ(first[0].stamp, stamps(1));
  EXPECT_EQ(first[0].at, kPacket);
  EXPECT_EQ(t.Pending(), T::kDecideAfter - 1);
  const std::span<const PacketPlacement> next = t.Add(stamps(T::kEnvelopeStamps), kPacket);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].stamp, stamps(T::kEnvelopeStamps - T::kDecideAfter + 1));
  EXPECT_EQ(t.Flush().size(), T::kDecideAfter - 1);
  EXPECT_EQ(t.Pending(), 0u);
  EXPECT_EQ(t.Packets(), T::kEnvelopeStamps + 1);
  EXPECT_EQ(t.EndByte(), (T::kEnvelopeStamps + 1) * kPacket);
}

// The device clock's error against the counter: a slow device (stamps
// further apart than nominal) delivers fewer samples a host second, which
// reads negative. Without jitter the line is exact to well under 0.001 ppm.
TEST(PacketTimeline, ClockErrorHasTheSignOfTheSamplesDelivered) {
  const struct {
    double driftPpm;
    std::vector<std::uint64_t> lost;
  } cases[] = {{0.0, {}}, {100.0, {}}, {-250.0, {7, 8, 50}}, {100.0, {10, 11, 12, 13}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driftPpm);
    const PacketTimeline t = Feed(Slots(200, c.lost), {.driftPpm = c.driftPpm});
    ASSERT_TRUE(t.ClockPpm().has_value());
    EXPECT_NEAR(*t.ClockPpm(), (1.0 / (1.0 + c.driftPpm * 1e-6) - 1.0) * 1e6, 1e-3);
  }
  // With jitter the line still finds it: 0.1 % of a packet on 2000 stamps.
  const PacketTimeline jittery = Feed(Slots(2000), {.driftPpm = 100.0, .jitter = 0.001});
  EXPECT_NEAR(*jittery.ClockPpm(), -99.99, 0.1);
}

TEST(PacketTimeline, EdgeCases) {
  // Too few stamps for a clock.
  PacketTimeline none(Format());
  EXPECT_FALSE(none.ClockPpm().has_value());
  EXPECT_FALSE(none.Started());
  (void)none.Add(5, kPacket);
  EXPECT_FALSE(none.ClockPpm().has_value());

  // A counter that wraps in the middle of the capture.
  const Stamps wrapping{.base = std::numeric_limits<std::uint64_t>::max() - 10 * 42'666'667ull};
  const PacketTimeline wrapped = Feed(Slots(30, {15}), wrapping);
  ExpectGaps(wrapped.Gaps(), {{GapKind::kLost, 15 * kPacket, kPacket, 1, 0}});
  EXPECT_NEAR(*wrapped.ClockPpm(), 0.0, 1e-3);

  // A stamp that goes back, or repeats, is one slot on: nothing is lost.
  PacketTimeline back(Format());
  const std::vector<PacketPlacement> p = Placements(back, {1'000'000, 900'000}, {kPacket, kPacket});
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].at, kPacket);
  EXPECT_EQ(p[1].silenceBefore, 0u);
  EXPECT_EQ(back.GapCount(), 0u);

  // A first packet that is short: its slot is still a whole packet; it is
  // placed at once, with nothing before it to decide.
  PacketTimeline firstShort(Format());
  const std::span<const PacketPlacement> first = firstShort.Add(1'000'000, 100);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].dataBytes, 100u);
  EXPECT_EQ(first[0].silenceAfter, kPacket - 100);
  ExpectGaps(firstShort.Gaps(), {{GapKind::kShort, 100, kPacket - 100, 1, 100}});
}

TEST(PacketTimeline, KeepsABoundedLogButCountsEveryGap) {
  PacketTimeline t(Format());
  const Stamps stamps;
  const std::uint64_t packets = PacketTimeline::kMaxLoggedGaps + 50;
  for (std::uint64_t s = 0; s < packets; ++s) (void)t.Add(stamps(s), 0);
  (void)t.Flush();
  EXPECT_EQ(t.Gaps().size(), PacketTimeline::kMaxLoggedGaps);
  EXPECT_EQ(t.GapCount(), packets);
  EXPECT_EQ(t.BytesMissing(), packets * kPacket);
}

// ---- the simulated board's streams ----

// Only against a hang: a capture that never delivers would block for ever.
constexpr auto kHangGuard = std::chrono::seconds(120);

// Stamps and lengths of channel 0's first `count` packets on a board with
// `stream`, 1000 times faster than real time.
std::vector<std::pair<std::uint64_t, std::uint32_t>> CapturePackets(sim::StreamSettings stream, std::size_t count) {
  struct Taken {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t wanted = 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> packets;
    static std::int32_t Callback(std::uint32_t, const std::uint8_t*, std::uint32_t length, void* context,
                                 std::uint32_t low, std::uint32_t high) {
      auto& t = *static_cast<Taken*>(context);
      std::lock_guard lock(t.mutex);
      if (t.packets.size() < t.wanted) {
        t.packets.emplace_back((static_cast<std::uint64_t>(high) << 32) | low, length);
        if (t.packets.size() == t.wanted) t.changed.notify_all();
      }
      return 1;
    }
  } taken;
  taken.wanted = count;
  stream.timeScale = 1000.0;
  sim::BoardSettings settings;
  settings.stream = stream;
  sim::SimBoard board(settings);
  EXPECT_EQ(board.TwInitSDK(), 1);
  EXPECT_EQ(board.TwRegisterAudioStreamCallback(&Taken::Callback, &taken), 1);
  const sdk::TwHandle h = board.TwChannelOpen(0);
  EXPECT_EQ(board.TwStartAudioCapture(h), 1);
  {
    std::unique_lock lock(taken.mutex);
    EXPECT_TRUE(taken.changed.wait_for(lock, kHangGuard, [&] { return taken.packets.size() == count; }));
  }
  board.TwStopAudioCapture(h);
  board.TwChannelClose(h);
  board.TwUninitSDK();
  std::lock_guard lock(taken.mutex);
  return taken.packets;
}

// The gaps the board's settings make in the first `delivered` packets of a
// stream, from its own account of each packet (sim::ShapePacket).
std::vector<Expected> GapsOf(const sim::StreamSettings& stream, std::size_t delivered) {
  std::vector<Expected> gaps;
  std::uint64_t lostFrom = 0;
  std::uint64_t lost = 0;
  for (std::uint64_t k = 0; delivered > 0; ++k) {
    const sim::PacketShape shape = sim::ShapePacket(stream, kPacket, k);
    if (!shape.delivered) {
      if (lost++ == 0) lostFrom = k;
      continue;
    }
    --delivered;
    if (lost > 0) gaps.push_back({GapKind::kLost, lostFrom * kPacket, lost * kPacket, lost, 0});
    lost = 0;
    if (shape.length == 0) {
      gaps.push_back({GapKind::kEmpty, k * kPacket, kPacket, 1, 0});
    } else if (shape.length > kPacket) {
      gaps.push_back({GapKind::kOversize, k * kPacket, kPacket, 1, shape.length});
    } else if (shape.length < kPacket) {
      gaps.push_back({GapKind::kShort, k * kPacket + shape.length, kPacket - shape.length, 1, shape.length});
    }
  }
  return gaps;
}

// 2000 packets of 4096 bytes, 85 s of the device's time. The clock reads
// within 0.5 ppm of the drift's figure without jitter (the stamps are exact
// to a counter tick), and within 3 ppm with 1 ms of jitter (six times the
// line's standard error there).
TEST(PacketTimelineOnTheSimulatedBoard, FindsWhatTheStreamSettingsMake) {
  struct Case {
    const char* name;
    sim::StreamSettings stream;
    std::optional<double> tolerancePpm;  // none: too much jitter to read the clock from 85 s
  };
  const auto with = [](auto set) {
    sim::StreamSettings s;
    set(s);
    return s;
  };
  const Case cases[] = {
      {"clean", {}, 0.5},
      {"drops", with([](auto& s) { s.dropEvery = 7; }), 0.5},
      {"short packets", with([](auto& s) { s.shortEvery = 5; s.shortBytes = 2; }), 0.5},
      {"empty and oversized packets", with([](auto& s) { s.emptyEvery = 6; s.oversizeEvery = 9; }), 0.5},
      {"slow clock", with([](auto& s) { s.clockDriftPpm = 100; }), 0.5},
      {"fast clock, drops and 1 ms jitter",
       with([](auto& s) { s.clockDriftPpm = -40; s.dropEvery = 11; s.stampJitterUs = 1000; }), 3.0},
      {"jitter of a fifth of a packet and drops",
       with([](auto& s) { s.stampJitterUs = 8500; s.dropEvery = 13; s.shortEvery = 17; }), std::nullopt},
  };
  constexpr std::size_t kPackets = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto packets = CapturePackets(c.stream, kPackets);
    ASSERT_EQ(packets.size(), kPackets);
    PacketTimeline t(Format(platform::CounterFrequency()));
    for (const auto& [stamp, length] : packets) (void)t.Add(stamp, length);
    (void)t.Flush();
    ExpectGaps(t.Gaps(), GapsOf(c.stream, kPackets));
    if (c.tolerancePpm) {
      ASSERT_TRUE(t.ClockPpm().has_value());
      const double expected = (1.0 / (1.0 + c.stream.clockDriftPpm * 1e-6) - 1.0) * 1e6;
      EXPECT_NEAR(*t.ClockPpm(), expected, *c.tolerancePpm);
    }
  }
}

}  // namespace
}  // namespace vexlo
