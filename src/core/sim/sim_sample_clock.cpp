/*
 * Puts the packets of several lanes on one tick axis and decides whose packet comes next. Join
 * places a lane on that axis, Next picks a lane, Due turns its packet's end into wall time, and
 * Take counts the packet off. Positions are computed afresh from `taken`, so rounding does not add
 * up over a long run. Lanes are held by pointer: a lane must stay at its address until Leave, and
 * its `busy` flag is set by the owner, not by Take.
 */
#include "core/sim/sim_sample_clock.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "core/sim/sim_signal.h"

namespace vexlo::sim {

SampleClock::SampleClock(const StreamSettings& stream, std::int64_t frequency)
    : m_stream(stream), m_frequency(frequency) {
  m_stream.timeScale = std::max(m_stream.timeScale, 1.0);
  // A 10 MHz counter at time scale 4 gives 1e9 / 1e7 / 4 = 25 ns per tick. A frequency of 0 or
  // less gives 0, which makes every packet due at m_wallStart.
  m_wallNsPerTick = frequency > 0 ? 1e9 / static_cast<double>(frequency) / m_stream.timeScale : 0.0;
}

std::int64_t SampleClock::GridTicks(const Lane& lane, std::uint64_t bytes) const {
  return lane.origin + BytesToTicks(m_stream, lane.offsetBytes + bytes, lane.byteRate, m_frequency);
}

std::int64_t SampleClock::Progress(const Lane& lane) const {
  return GridTicks(lane, lane.taken * lane.packetLength);
}

std::int64_t SampleClock::NextEnd(const Lane& lane) const {
  return GridTicks(lane, (lane.taken + 1) * lane.packetLength);
}

void SampleClock::Join(Lane& lane, WallClock::time_point wallNow, std::int64_t counterNow) {
  lane.taken = 0;
  lane.busy = false;
  if (m_lanes.empty()) {
    m_wallStart = wallNow;
    m_counterStart = counterNow;
    lane.origin = 0;
    lane.offsetBytes = 0;
    lane.firstFrame = 0;
  } else {
    const Lane* slowest = *std::min_element(m_lanes.begin(), m_lanes.end(), [this](const Lane* a, const Lane* b) {
      return Progress(*a) < Progress(*b);
    });
    // Where the slowest lane has got, in bytes of its stream from the
    // device's start, is that many seconds' worth of this lane's frames:
    // bytes / its byte rate * this lane's frame rate, to the nearest frame.
    // Whole seconds apart from the rest keeps the products inside 64 bits.
    const std::uint64_t bytes = slowest->firstFrame * slowest->frameBytes + slowest->taken * slowest->packetLength;
    const std::uint64_t seconds = bytes / slowest->byteRate;
    const std::uint64_t rest = bytes % slowest->byteRate;
    const std::uint64_t divisor = slowest->byteRate * lane.frameBytes;
    // Adding `divisor` before dividing by twice the divisor rounds to nearest. With 2-byte frames,
    // 144000 bytes at 96000 bytes/s are 1 s and a rest of 48000; at 88200 bytes/s that is 44100 +
    // 22050 = frame 66150.
    lane.firstFrame =
        seconds * (lane.byteRate / lane.frameBytes) + (2 * rest * lane.byteRate + divisor) / (2 * divisor);
    if (slowest->byteRate == lane.byteRate) {
      lane.origin = slowest->origin;
      lane.offsetBytes = slowest->offsetBytes + slowest->taken * slowest->packetLength;
    } else {
      lane.origin = Progress(*slowest);
      lane.offsetBytes = 0;
    }
  }
  m_lanes.push_back(&lane);
  if (m_stream.timeScale > 1.0) {
    std::int64_t earliest = NextEnd(lane);
    for (const Lane* l : m_lanes) earliest = std::min(earliest, NextEnd(*l));
    // Places the earliest packet end kStartHold after now: if that end lies 2 ms into scaled time,
    // the start becomes wallNow + 48 ms. The max below only ever moves the start later.
    const auto held = wallNow + kStartHold -
                      std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(earliest) * m_wallNsPerTick));
    m_wallStart = std::max(m_wallStart, std::chrono::time_point_cast<WallClock::duration>(held));
  }
}

void SampleClock::Leave(const Lane& lane) { std::erase(m_lanes, &lane); }

SampleClock::Lane* SampleClock::Next() const {
  // No lane is handed audio past the end of a packet still being delivered.
  std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  for (const Lane* lane : m_lanes) {
    // Take has already counted a busy lane's packet, so Progress is the end of the packet in
    // delivery.
    if (lane->busy) limit = std::min(limit, Progress(*lane));
  }
  Lane* next = nullptr;
  std::int64_t nextEnd = 0;
  for (Lane* lane : m_lanes) {
    const std::int64_t end = NextEnd(*lane);
    if (lane->busy || end > limit) continue;
    if (next == nullptr || std::tie(end, lane->order) < std::tie(nextEnd, next->order)) {
      next = lane;
      nextEnd = end;
    }
  }
  return next;
}

SampleClock::WallClock::time_point SampleClock::Due(const Lane& lane) const {
  return m_wallStart + std::chrono::nanoseconds(
                           static_cast<std::int64_t>(static_cast<double>(NextEnd(lane)) * m_wallNsPerTick));
}

std::uint64_t SampleClock::Take(Lane& lane, WallClock::time_point now) {
  if (m_stream.timeScale > 1.0) {
    // Must be read before `taken` goes up, as Due looks at the next packet. Shifting by the full
    // lateness makes this packet due exactly now.
    const auto late = now - Due(lane);
    if (late > kCatchUpLimit) m_wallStart += late;
  }
  return lane.taken++;
}

}  // namespace vexlo::sim
