/*
 * Add turns one packet's stamp and length into a place on the stream. SlotsSince first reads how
 * many slots have passed from the line through the earlier stamps, then the packet's slot is split
 * into data and silence and what is missing is logged. Only after that does Fit take in the
 * packet's own end and stamp, so each packet is judged by a line it has not yet bent. Packets must
 * therefore be added in the order they came.
 */
#include "core/capture/packet_timeline.h"

#include <algorithm>
#include <cmath>

#include "core/capture/stream_figures.h"

namespace vexlo::capture {

const char* GapKindName(GapKind kind) {
  switch (kind) {
    case GapKind::kLost: return "lost";
    case GapKind::kShort: return "short";
    case GapKind::kEmpty: return "empty";
    case GapKind::kOversize: return "oversize";
    case GapKind::kStalled: return "stalled";
  }
  return "?";
}

// The fitted slope is ticks a byte, so a fast sample clock gives a smaller one: 10 nominal against
// 9.999 fitted is about +100 ppm. The negated tests turn NaN away as well as zero and negative
// sums.
std::optional<double> ClockPpmOfFit(double sxx, double sxy, double nominalTicksPerByte) {
  if (!(sxx > 0) || !(sxy > 0) || !(nominalTicksPerByte > 0)) return std::nullopt;
  const double ticksPerByte = sxy / sxx;
  return (nominalTicksPerByte / ticksPerByte - 1.0) * 1e6;
}

PacketTimeline::PacketTimeline(const StreamFormat& format)
    : m_format(format), m_ticksPerByte(format.Valid() ? format.TicksPerByte() : 0.0) {}

// How many slots end between the packet before and this one, this one's
// included: never fewer than one, whatever the stamp says.
std::uint64_t PacketTimeline::SlotsSince(std::uint64_t stamp) const {
  if (!(m_ticksPerByte > 0)) return 1;
  const double packet = static_cast<double>(m_format.packetLength);
  double bytes = 0.0;  // from the end of the stream so far to the end of this packet
  const double slope = m_points >= 2 && m_sxx > 0 ? m_sxy / m_sxx : 0.0;
  if (m_points >= kFitAfter && slope > 0) {
    // The line gives the stream byte due at this stamp. With packets of 1000 bytes, slope 10 and
    // intercept -10000, a stamp at 100000 ticks falls on byte 11000; with m_end at 8000 that is
    // 3000 bytes, so 3 slots, two of them lost.
    const double intercept = m_meanY - slope * m_meanX;
    bytes = (ElapsedTicks(m_firstStamp, stamp) - intercept) / slope - static_cast<double>(m_end);
  } else {
    bytes = ElapsedTicks(m_lastStamp, stamp) / m_ticksPerByte;
  }
  const double slots = std::round(bytes / packet);
  return slots < 1.0 ? 1 : static_cast<std::uint64_t>(slots);
}

// The order matters: dx is taken from the old mean, the other factor from the new one. Points
// (0,0) and (2,4) give sxx 2 and sxy 4, so slope 2.
void PacketTimeline::Fit(double x, double y) {
  ++m_points;
  const double n = static_cast<double>(m_points);
  const double dx = x - m_meanX;
  m_meanX += dx / n;
  m_meanY += (y - m_meanY) / n;
  m_sxx += dx * (x - m_meanX);
  m_sxy += dx * (y - m_meanY);
}

void PacketTimeline::Log(const StreamGap& gap) {
  ++m_gapCount;
  if (m_gaps.size() < kMaxLoggedGaps) m_gaps.push_back(gap);
}

void PacketTimeline::NoteGap(const StreamGap& gap) {
  m_bytesMissing += gap.missingBytes;
  Log(gap);
}

PacketPlacement PacketTimeline::Add(std::uint64_t stamp, std::uint32_t length) {
  const std::uint64_t slot = m_format.packetLength;
  PacketPlacement p;
  p.at = m_end;
  std::uint64_t slots = 1;
  if (m_packets == 0) {
    m_firstStamp = stamp;
  } else {
    slots = SlotsSince(stamp);
  }
  const double seconds = TicksToSeconds(ElapsedTicks(m_firstStamp, stamp), m_format.counterFrequency);
  StreamGap gap;
  gap.stamp = stamp;
  gap.seconds = seconds;
  gap.length = length;
  gap.packets = 1;

  const std::uint64_t lost = slots - 1;
  if (lost > 0) {
    p.silenceBefore = lost * slot;
    m_packetsLost += lost;
    Log({GapKind::kLost, stamp, seconds, 0, p.silenceBefore, lost, p.at});
  }
  gap.atByte = p.DataAt();
  if (length > slot) {
    p.silenceAfter = slot;
    gap.kind = GapKind::kOversize;
    gap.missingBytes = slot;
    Log(gap);
  } else {
    // A sample cut off by the packet's end is no sample: the data ends on a
    // whole sample of the stream.
    const std::uint64_t sampleBytes = std::max<std::uint32_t>(m_format.SampleBytes(), 1);
    // Rounding is done on the stream position: 7 bytes of 16-bit audio at byte 1000 end at 1006,
    // so 6 are taken.
    const std::uint64_t dataEnd = (p.DataAt() + length) / sampleBytes * sampleBytes;
    p.dataBytes = static_cast<std::uint32_t>(dataEnd > p.DataAt() ? dataEnd - p.DataAt() : 0);
    // Data and silence together fill exactly one slot, which keeps later packets in place.
    p.silenceAfter = slot - p.dataBytes;
    if (p.dataBytes < slot) {
      gap.kind = length == 0 ? GapKind::kEmpty : GapKind::kShort;
      gap.missingBytes = p.silenceAfter;
      gap.atByte = p.DataAt() + p.dataBytes;
      Log(gap);
    }
  }

  m_end = p.End();
  m_lastStamp = stamp;
  ++m_packets;
  m_bytesTaken += p.dataBytes;
  m_bytesMissing += p.silenceBefore + p.silenceAfter;
  Fit(static_cast<double>(m_end), ElapsedTicks(m_firstStamp, stamp));
  return p;
}

std::optional<double> PacketTimeline::ClockPpm() const {
  if (m_points < 2) return std::nullopt;
  return ClockPpmOfFit(m_sxx, m_sxy, m_ticksPerByte);
}

}  // namespace vexlo::capture
