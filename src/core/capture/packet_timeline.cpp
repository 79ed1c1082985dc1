#include "core/capture/packet_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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
  const double lost = std::floor(least + (1.0 - kLostFrom));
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
  if (m_packets == 0) {
    Decide(0);
  } else if (m_packets == 1 && m_pending.size() + 1 >= kEnvelopeStamps) {
    DecideFirst(false);
  }
  while (m_packets > 1 && m_pending.size() >= kDecideAfter) Decide(LostBefore());
  return m_decided;
}

// The packets after the first, before there is an envelope to read them
// against: decided on all of the first kEnvelopeStamps stamps together.
// Each stamp, in packets past the first one's place were nothing lost, is
// its slots lost so far plus its lateness (less the first one's): taken
// round a circle of one packet, the lateness of all of them, lost packets
// or not, fills an arc shorter than a packet, which begins where the
// largest empty stretch of the circle ends: the envelope. Each packet then
// takes the slots lost that the stamps from it on all show (kLostFrom).
// Those with fewer than kDecideAfter stamps from them on wait (but for
// `all`: the end of the stream).
void PacketTimeline::DecideFirst(bool all) {
  const double packetTicks = m_ticksPerByte * static_cast<double>(m_format.packetLength);
  std::vector<double> q;
  for (const Waiting& w : m_pending) {
    q.push_back(ElapsedTicks(m_firstStamp, w.stamp) / packetTicks - static_cast<double>(q.size() + 1));
  }
  std::vector<double> round{0.0};  // the first packet's
  for (const double v : q) round.push_back(v - std::floor(v));
  std::sort(round.begin(), round.end());
  double start = round.front();
  double widest = round.front() + 1.0 - round.back();
  for (std::size_t i = 1; i < round.size(); ++i) {
    if (round[i] - round[i - 1] > widest) {
      widest = round[i] - round[i - 1];
      start = round[i];
    }
  }
  // The first stamp lies on its slot: the envelope within a packet below it.
  const double envelope = start > 0.0 ? start - 1.0 : 0.0;
  std::vector<std::uint64_t> lost(q.size(), 0);
  double most = std::numeric_limits<double>::infinity();
  for (std::size_t k = q.size(); k-- > 0;) {
    most = std::min(most, std::floor(q[k] - envelope + (1.0 - kLostFrom)));
    lost[k] = most < 1.0 ? 0 : static_cast<std::uint64_t>(most);
  }
  const std::size_t decided = all ? q.size() : q.size() + 1 - std::min(q.size() + 1, kDecideAfter);
  std::uint64_t before = 0;
  for (std::size_t k = 0; k < decided; ++k) {
    Decide(lost[k] - before);
    before = lost[k];
  }
}

std::span<const PacketPlacement> PacketTimeline::Flush() {
  m_decided.clear();
  if (m_packets == 1 && !m_pending.empty()) DecideFirst(true);
  while (!m_pending.empty()) Decide(LostBefore());
  return m_decided;
}

// Places the oldest waiting packet, `lost` slots on from the one before.
void PacketTimeline::Decide(std::uint64_t lost) {
  const auto [stamp, length] = m_pending.front();
  const std::uint64_t slot = m_format.packetLength;
  PacketPlacement p;
  p.stamp = stamp;
  p.at = m_end;
  m_pending.pop_front();
  const double seconds = TicksToSeconds(ElapsedTicks(m_firstStamp, stamp), m_format.counterFrequency);
  StreamGap gap;
  gap.stamp = stamp;
  gap.seconds = seconds;
  gap.length = length;
  gap.packets = 1;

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
