#pragma once
// The sample clock of a simulated capture device: every started channel of
// the device runs on it, as the channels of a real device share one clock
// and its DMA hands their packets over interleaved.
//
// Device time is counted in counter ticks from the clock's start. A channel
// (a lane here) takes its packets in order; a packet is due when its end is
// reached, in scaled wall time. Packets are taken in the order of their end
// times, so lanes never drift apart, whatever the threads that deliver them
// are doing. No lane is handed audio past the end of a packet that another
// lane is still delivering: while one callback is slow, the others deliver
// up to that point, at most one packet more than the slow lane has
// delivered, and then wait with it, so every lane slows down alike.
//
// Pure bookkeeping: no threads, no locks. The owner serialises the calls.

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/sim/sim_settings.h"

namespace vexlo::sim {

class SampleClock {
 public:
  using WallClock = std::chrono::steady_clock;

  // A lateness in scaled time beyond which the clock gives up catching up.
  static constexpr auto kCatchUpLimit = std::chrono::milliseconds(10);
  // In scaled time no packet is due sooner than this after a start. The host
  // starts channels one after another; on a real device that takes a tiny
  // part of a packet, but scaled time would magnify the host's pauses between
  // the starts (a busy machine, a preempted thread) into many packets, and
  // the channels would begin far apart.
  static constexpr auto kStartHold = std::chrono::milliseconds(50);

  // One started channel as the clock sees it.
  struct Lane {
    std::uint32_t order = 0;        // among packets that end together: the channel index
    std::uint64_t byteRate = 0;     // bytes per second of audio; never 0
    std::uint32_t packetLength = 0; // bytes; never 0
    std::uint32_t frameBytes = 1;   // bytes of one sample frame; never 0
    std::uint64_t taken = 0;        // packets taken so far
    bool busy = false;              // its last packet is still being delivered
    // Set by Join: the lane's packets lie on a byte grid that starts at
    // device time `origin`; its first packet begins `offsetBytes` into it.
    std::int64_t origin = 0;
    std::uint64_t offsetBytes = 0;
    // Set by Join: the device frame, counted at the lane's own sample rate
    // from the clock's start, that the lane's first byte begins. Samples of
    // every lane are a function of the device frame, so a lane that joins
    // later carries the signal the device is at, not the signal's start.
    std::uint64_t firstFrame = 0;
  };

  // stream: time scale and clock drift; frequency: counter ticks per second.
  SampleClock(const StreamSettings& stream, std::int64_t frequency);

  // The lane starts at the device's current time: where the slowest lane
  // has got to, on that lane's own byte grid when both run at one byte rate,
  // so that lanes of one format end their packets at exactly the same ticks.
  // The first lane starts the clock at wall time `wallNow`, counter `counterNow`;
  // a later one begins at the device frame nearest to that lane's progress.
  // In scaled time every start holds the clock for kStartHold.
  void Join(Lane& lane, WallClock::time_point wallNow, std::int64_t counterNow);
  void Leave(const Lane& lane);
  bool Empty() const { return m_lanes.empty(); }

  // Device time up to which the lane has taken its packets.
  std::int64_t Progress(const Lane& lane) const;
  // Device time at which the lane's next packet ends.
  std::int64_t NextEnd(const Lane& lane) const;
  // Counter value at device time `ticks`.
  std::int64_t Counter(std::int64_t ticks) const { return m_counterStart + ticks; }

  // The lane whose packet comes next: of the lanes that are not busy and
  // whose next packet ends no later than every busy lane's, the one whose
  // packet ends first (then the lowest order). nullptr: nothing may be taken
  // until a busy lane is done (or no lane is left).
  Lane* Next() const;
  // Wall time at which the lane's next packet is complete.
  WallClock::time_point Due(const Lane& lane) const;
  // Takes the lane's next packet, returning its index; `now` is at or past
  // its due time. In scaled time a packet more than kCatchUpLimit late moves
  // the clock's wall origin instead: simulated time slows down for every lane
  // alike rather than rushing to catch up. Real time always catches up.
  std::uint64_t Take(Lane& lane, WallClock::time_point now);

 private:
  std::int64_t GridTicks(const Lane& lane, std::uint64_t bytes) const;

  StreamSettings m_stream;
  std::int64_t m_frequency;
  double m_wallNsPerTick;  // scaled: wall nanoseconds per device tick
  std::vector<Lane*> m_lanes;
  WallClock::time_point m_wallStart{};
  std::int64_t m_counterStart = 0;
};

}  // namespace vexlo::sim
