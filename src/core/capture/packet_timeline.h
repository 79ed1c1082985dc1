#pragma once
// One channel's packets laid out on its stream: where each packet's bytes
// belong, what is missing and how fast the device's sample clock runs
// against the host's counter.
//
// The device hands a channel's audio over in packets of the channel's packet
// length, each stamped with the host counter at its end. Every packet fills
// one slot of that length; how many slots passed since the packet before is
// read from the stamps, so a packet that never came leaves its slot empty
// and the ones after it keep their places. A packet shorter than its slot
// (or empty) brought the slot's first bytes only, of which its last whole
// sample is the last one taken; one longer than its slot brought nothing
// usable. What is missing is silence on the stream, and
// each such packet is logged as a gap.
//
// The stamps jitter: a stamp is taken when the host gets round to it, so it
// may be late by a random amount (a callback that runs late), or scattered
// either way. A lost packet moves every later stamp on by one packet; jitter
// does not persist. So a packet's slots are decided only once kDecideAfter
// packets (the packet itself and those after it) are in: each is read
// against the stamps' lower envelope (the line through the channel's stamps
// moved down to the lowest of its recent kEnvelopeStamps stamps, where a
// stamp with no lateness would lie), as if no packet were lost among them,
// in packets past that place. A stamp is never early against the envelope,
// so a reading is the slots lost before it plus its lateness; the least
// reading, its fraction taken off, is the slots lost (a reading counts one
// from kLostFrom on, leaving a tenth of a packet for the envelope's own
// error). Before there is an envelope, the first packets are decided
// together on the first kEnvelopeStamps stamps, lost packets or not.
//
// So one late stamp, or many, never makes a gap while any of the
// kDecideAfter stamps up to the next lost packet is less than 0.9 of a
// packet late, and a lost packet makes every reading at least one packet. A
// stamp later than that just before a lost packet cannot be told from one
// on time just after it (the gap is then logged a packet early). Until
// decided the packets wait: Add hands out the placements of the packets it
// decided, in the order they came, and Flush those of the rest, decided on
// the stamps there are; with fewer than kDecideAfter, one late stamp cannot
// be told from a lost packet, so there a packet follows lost ones only when
// it lies half a packet past the latest of the recent stamps. The line is a
// least-squares line through the decided stamps, read against the nominal
// rate until its slope is sure to a fiftieth of a packet across the stamps
// a decision spans; it gives the clock's error too.
//
// Pure bookkeeping: no threads, no locks.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vexlo::capture {

// What a channel streams: mono samples of `bits`, in packets of
// `packetLength` bytes, stamped on a counter of `counterFrequency` ticks a second.
struct StreamFormat {
  std::uint32_t sampleRate = 0;
  std::uint32_t bits = 0;  // 8 (unsigned) or 16 (signed, little-endian)
  std::uint32_t packetLength = 0;
  std::int64_t counterFrequency = 0;

  std::uint32_t SampleBytes() const { return bits / 8; }
  double ByteRate() const { return static_cast<double>(sampleRate) * SampleBytes(); }
  // Counter ticks a byte of audio takes at the nominal rate.
  double TicksPerByte() const { return static_cast<double>(counterFrequency) / ByteRate(); }
  bool Valid() const {
    return sampleRate > 0 && (bits == 8 || bits == 16) && packetLength > 0 && counterFrequency > 0;
  }
};

enum class GapKind {
  kLost,      // whole packets never came (the stamps moved on by more than one)
  kShort,     // a packet shorter than its slot: the rest of the slot is missing
  kEmpty,     // a packet of no bytes: its slot is missing
  kOversize,  // a packet longer than its slot: its bytes are not taken
  kStalled,   // the channel fell behind the others and was filled so they could go on
};

// "lost", "short", "empty", "oversize", "stalled".
const char* GapKindName(GapKind kind);

struct StreamGap {
  GapKind kind = GapKind::kLost;
  std::uint64_t stamp = 0;      // of the packet that showed the gap
  double seconds = 0.0;         // from the channel's first stamp to `stamp`
  std::uint32_t length = 0;     // bytes the packet brought (0 for lost packets)
  std::uint64_t missingBytes = 0;
  std::uint64_t packets = 0;    // packets lost (kLost); 1 for a faulty packet
  std::uint64_t atByte = 0;     // where the missing audio begins on the stream
};

// Where a packet's bytes go on the stream: from `at` (the end of the packet
// before), silence for the packets lost before it, then the first
// `dataBytes` of the packet, then silence for the rest of its slot.
struct PacketPlacement {
  std::uint64_t stamp = 0;  // the packet's
  std::uint64_t at = 0;
  std::uint64_t silenceBefore = 0;
  std::uint32_t dataBytes = 0;
  std::uint64_t silenceAfter = 0;

  std::uint64_t DataAt() const { return at + silenceBefore; }
  std::uint64_t End() const { return DataAt() + dataBytes + silenceAfter; }
};

class PacketTimeline {
 public:
  // At most this many gaps are kept in the log; all are counted.
  static constexpr std::size_t kMaxLoggedGaps = 10000;
  // Packets whose stamps decide a packet's slots: itself and those after it.
  static constexpr std::size_t kDecideAfter = 16;
  // Recent decided stamps the lower envelope is read from.
  static constexpr std::size_t kEnvelopeStamps = 32;
  // A reading past the envelope, in packets, from which it counts a slot lost.
  static constexpr double kLostFrom = 0.9;

  explicit PacketTimeline(const StreamFormat& format);

  // A packet of `length` bytes stamped `stamp`; stamps wrap as the counter
  // does. Returns the placements of the packets decided now (this one, or
  // earlier ones), in the order they came; valid until the next call.
  std::span<const PacketPlacement> Add(std::uint64_t stamp, std::uint32_t length);
  // Decides every packet still waiting; their placements, as Add's.
  std::span<const PacketPlacement> Flush();
  // Packets that came and are not decided yet.
  std::size_t Pending() const { return m_pending.size(); }
  // A gap found by someone who sees more than this channel (kStalled).
  void NoteGap(const StreamGap& gap);

  const StreamFormat& Format() const { return m_format; }
  bool Started() const { return m_packets > 0; }
  std::uint64_t FirstStamp() const { return m_firstStamp; }
  std::uint64_t LastStamp() const { return m_lastStamp; }
  // Packets decided, whatever their length.
  std::uint64_t Packets() const { return m_packets; }
  std::uint64_t PacketsLost() const { return m_packetsLost; }
  std::uint64_t BytesTaken() const { return m_bytesTaken; }
  std::uint64_t BytesMissing() const { return m_bytesMissing; }
  // The stream's length so far, missing bytes included.
  std::uint64_t EndByte() const { return m_end; }
  std::uint64_t GapCount() const { return m_gapCount; }
  // The first kMaxLoggedGaps gaps, in the order found.
  const std::vector<StreamGap>& Gaps() const { return m_gaps; }

  // The sample clock's error against the counter, in ppm: positive when the
  // device delivers more samples a host second than its nominal rate. Read
  // from the line through every stamp against the bytes (taken and missing)
  // up to it; none before two stamps.
  std::optional<double> ClockPpm() const;

  // The line's sums, for pooling the stamps of several channels on one clock:
  // the co-moments of bytes (x) and ticks (y) about their means, and the count.
  double FitSxx() const { return m_sxx; }
  double FitSxy() const { return m_sxy; }
  double FitSyy() const { return m_syy; }
  std::uint64_t FitPoints() const { return m_points; }

 private:
  struct Waiting {
    std::uint64_t stamp;
    std::uint32_t length;
  };
  double Slope() const;
  std::uint64_t LostBefore() const;
  void DecideFirst(bool all);
  void Decide(std::uint64_t lost);
  void Fit(double x, double y);
  void Log(const StreamGap& gap);

  StreamFormat m_format;
  double m_ticksPerByte;
  std::uint64_t m_firstStamp = 0;
  std::uint64_t m_lastStamp = 0;
  std::uint64_t m_packets = 0;
  std::uint64_t m_packetsLost = 0;
  std::uint64_t m_bytesTaken = 0;
  std::uint64_t m_bytesMissing = 0;
  std::uint64_t m_end = 0;
  std::uint64_t m_gapCount = 0;
  std::vector<StreamGap> m_gaps;
  std::deque<Waiting> m_pending;
  std::vector<PacketPlacement> m_decided;  // what the last Add or Flush hands out
  // The newest decided stamps: (end byte, ticks since the first stamp).
  std::deque<std::pair<double, double>> m_recent;
  // The line y = a + b x through (stream bytes, ticks since the first stamp),
  // kept as running means and co-moments (stable over hours of stamps).
  std::uint64_t m_points = 0;
  double m_meanX = 0.0;
  double m_meanY = 0.0;
  double m_sxx = 0.0;
  double m_sxy = 0.0;
  double m_syy = 0.0;
};

// The clock's error in ppm from pooled line sums (several channels on one
// clock): `nominalTicksPerByte` against the pooled slope. None without a slope.
std::optional<double> ClockPpmOfFit(double sxx, double sxy, double nominalTicksPerByte);

}  // namespace vexlo::capture
