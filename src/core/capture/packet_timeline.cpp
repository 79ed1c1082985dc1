#include "core/capture/packet_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

std::optional<double> ClockPpmOfFit(double sxx, double sxy, double nominalTicksPerByte) {
  if (!(sxx > 0) || !(sxy > 0) || !(nominalTicksPerByte > 0)) return std::nullopt;
  const double ticksPerByte = sxy / sxx;
  return (nominalTicksPerByte / ticksPerByte - 1.0) * 1e6;
}

PacketTimeline::PacketTimeline(const StreamFormat& format)
    : m_format(format), m_ticksPerByte(format.Valid() ? format.TicksPerByte() : 0.0) {}

// The line's slope, once its uncertainty tilts the readings across the
// envelope and the waiting packets by less than a fiftieth of a packet
// (three standard errors); the nominal rate until then.
double PacketTimeline::Slope() const {
  if (m_points >= 3 && m_sxx > 0 && m_sxy > 0) {
    const double slope = m_sxy / m_sxx;
    const double residuals = std::max(m_syy - m_sxy * m_sxy / m_sxx, 0.0);
    const double error = std::sqrt(residuals / static_cast<double>(m_points - 2) / m_sxx);
    const double lever = static_cast<double>(kEnvelopeStamps + kDecideAfter);  // packets
    if (3.0 * error * lever < 0.02 * slope) return slope;
  }
  return m_ticksPerByte;
}

// Slots left empty before the oldest waiting packet: each waiting packet's
// stamp read against the lower envelope, in packets past where it would end
// were nothing lost; the least reading, its fraction taken off, is the
// slots lost. A reading counts a slot from kLostFrom on, which leaves the
// envelope its own error (a tenth of a packet).
std::uint64_t PacketTimeline::LostBefore() const {
  constexpr double kLostFrom = 0.9;
  if (m_packets == 0 || !(m_ticksPerByte > 0)) return 0;
  const double packet = static_cast<double>(m_format.packetLength);
  const double slope = Slope();
  double envelope = std::numeric_limits<double>::infinity();
  double highest = -std::numeric_limits<double>::infinity();
  for (const auto& [x, y] : m_recent) {
    envelope = std::min(envelope, y - slope * x);
    highest = std::max(highest, y - slope * x);
  }
  double least = std::numeric_limits<double>::infinity();
  double end = static_cast<double>(m_end);
  for (const Waiting& w : m_pending) {
    end += packet;
    least = std::min(least, (ElapsedTicks(m_firstStamp, w.stamp) - slope * end - envelope) / (slope * packet));
  }
  // Fewer stamps than a decision takes (the end of a capture): one late
  // stamp cannot be told from a lost packet, so there a packet follows lost
  // ones only when it lies half a packet past the latest of the recent stamps.
  if (m_pending.size() < kDecideAfter && least < (highest - envelope) / (slope * packet) + 0.5) return 0;
  // An envelope of few stamps may lie late itself, by up to their lateness:
  // until it has kEnvelopeStamps, a reading counts a slot from half a packet.
  const double lostFrom = m_recent.size() < kEnvelopeStamps ? 0.5 : kLostFrom;
  const double lost = std::floor(least + (1.0 - lostFrom));
  return lost < 1.0 ? 0 : static_cast<std::uint64_t>(lost);
}

void PacketTimeline::Fit(double x, double y) {
  ++m_points;
  const double n = static_cast<double>(m_points);
  const double dx = x - m_meanX;
  m_meanX += dx / n;
  const double dy = y - m_meanY;
  m_meanY += dy / n;
  m_sxx += dx * (x - m_meanX);
  m_sxy += dx * (y - m_meanY);
  m_syy += dy * (y - m_meanY);
}

void PacketTimeline::Log(const StreamGap& gap) {
  ++m_gapCount;
  if (m_gaps.size() < kMaxLoggedGaps) m_gaps.push_back(gap);
}

void PacketTimeline::NoteGap(const StreamGap& gap) {
  m_bytesMissing += gap.missingBytes;
  Log(gap);
}

std::span<const PacketPlacement> PacketTimeline::Add(std::uint64_t stamp, std::uint32_t length) {
  m_decided.clear();
  if (m_packets == 0 && m_pending.empty()) m_firstStamp = stamp;
  m_pending.push_back({stamp, length});
  // The first packet begins the stream: nothing before it to decide.
  while (!m_pending.empty() && (m_packets == 0 || m_pending.size() >= kDecideAfter)) Decide();
  return m_decided;
}

std::span<const PacketPlacement> PacketTimeline::Flush() {
  m_decided.clear();
  while (!m_pending.empty()) Decide();
  return m_decided;
}

// Places the oldest waiting packet.
void PacketTimeline::Decide() {
  const auto [stamp, length] = m_pending.front();
  const std::uint64_t slot = m_format.packetLength;
  PacketPlacement p;
  p.stamp = stamp;
  p.at = m_end;
  const std::uint64_t slots = 1 + LostBefore();
  m_pending.pop_front();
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
    const std::uint64_t dataEnd = (p.DataAt() + length) / sampleBytes * sampleBytes;
    p.dataBytes = static_cast<std::uint32_t>(dataEnd > p.DataAt() ? dataEnd - p.DataAt() : 0);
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
  const double ticks = ElapsedTicks(m_firstStamp, stamp);
  Fit(static_cast<double>(m_end), ticks);
  m_recent.emplace_back(static_cast<double>(m_end), ticks);
  if (m_recent.size() > kEnvelopeStamps) m_recent.pop_front();
  m_decided.push_back(p);
}

std::optional<double> PacketTimeline::ClockPpm() const {
  if (m_points < 2) return std::nullopt;
  return ClockPpmOfFit(m_sxx, m_sxy, m_ticksPerByte);
}

}  // namespace vexlo::capture
