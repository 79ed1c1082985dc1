#pragma once
// Several channels of one device lined up sample for sample and handed to a
// sink as interleaved frames.
//
// All channels of a device run on one sample clock: within a channel the
// packet timeline places every sample by counting bytes (lost audio as
// silence of its exact length), and the channels are placed against each
// other by the stamps of all their packets, never by one. Each channel's
// stamps are read against one line for the device, the least-squares line
// through every channel's stamps (one slope, each channel its own
// intercept): a stamp lies on it less its lateness. The lowest of a
// channel's stamps against that slope, its lower envelope, is where its
// stamps would lie with no lateness at all. That is the estimator for both
// kinds of jitter: for stamps that are only ever late (a callback that runs
// late), the least lateness of many stamps is close to none, and for
// jitter scattered either way within a bound, each channel's envelope sits
// near the bound's lower edge, which cancels between channels; a mean (the
// line's own intercept) would carry the lateness's mean, which need not be
// the same for every channel, and converges more slowly. A channel's offset
// against the first channel to deliver (the reference) is the difference of
// their envelopes, in samples, rounded (channels of one device sample the
// same instants, so their true offsets are whole samples).
//
// The offsets are fixed when the frames begin, and never change after.
// The frames begin where every channel has audio, once every channel has
// delivered (or one has kStartWaitSeconds of audio) and every channel has
// kAlignSeconds of stamps, or enough audio for the frame limit, whichever
// comes first: a capture is held back by at most kAlignSeconds for its
// stamps (a capture of one channel not at all). The audio a channel brought before the last one started is left
// out (its lead-in), also where it comes only after the frames began (a
// packet lost or still on its way at the last start: it starts at the
// origin and never shifts). A channel that has brought nothing by then
// does not hold the others up: it starts as silence, logged as stalled,
// until its packets come, and is placed once it has kLateStamps stamps,
// against the reference's newest kReferenceStamps. The same goes for a
// channel that falls more than two seconds behind the one furthest ahead;
// audio that comes for a place already filled is dropped (late bytes). The
// frames end where every channel has audio, or at the frame limit.
//
// How far the placing may be off follows from the stamps' scatter and how
// many there are: an envelope's error is about the spacing of a channel's
// lowest stamps (the least lateness of n stamps lies within a few times the
// lateness scale over n), and the line's slope, uncertain by its standard
// error, tilts two envelopes found far apart. AlignmentUncertainty gives it
// in whole samples; ClockUncertaintyPpm gives the clock's.
//
// Runs on one thread (the consumer's), no locks. Memory holds what is not
// yet written: at most kAlignSeconds of every channel before the frames
// begin, a little over the skew allowance per channel after.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/capture/frame_sink.h"
#include "core/capture/packet_timeline.h"

namespace vexlo::capture {

// A gap of one channel, timed from the capture's first packet.
struct CaptureGap {
  std::size_t lane = 0;  // the channel's position in the capture
  double seconds = 0.0;  // from the earliest first stamp of all channels
  StreamGap gap;
};

class FrameAligner {
 public:
  // Audio one channel may have before the others must have started.
  static constexpr double kStartWaitSeconds = 1.0;
  // How long the frames wait, at most, for every channel to bring this
  // much audio of stamps before its offset is fixed.
  static constexpr double kAlignSeconds = 5.0;
  // Stamps a channel that comes after the frames began is placed by.
  static constexpr std::size_t kLateStamps = 32;
  // The reference's newest stamps kept for placing such a channel.
  static constexpr std::size_t kReferenceStamps = 512;
  // How far a channel may fall behind the one furthest ahead.
  static constexpr double kMaxSkewSeconds = 2.0;
  // Frames handed to the sink in one call, at most.
  static constexpr std::size_t kChunkFrames = 4096;

  // `lanes`: each channel's stream, all of one rate and width (the caller
  // checks). `frameLimit`: frames to write in all, 0 for no limit.
  FrameAligner(const std::vector<StreamFormat>& lanes, FrameSink& sink, std::uint64_t frameLimit = 0);
  FrameAligner(const FrameAligner&) = delete;
  FrameAligner& operator=(const FrameAligner&) = delete;

  // A packet of channel `lane`: `length` bytes stamped `stamp`, whose bytes
  // are `data` (may be shorter than `length` for a packet too long to keep;
  // only bytes the timeline takes are read). Nothing after the limit or a
  // failed write.
  void Add(std::size_t lane, std::uint64_t stamp, std::span<const std::uint8_t> data, std::uint32_t length);
  // Writes the frames every channel has. False once a write failed.
  bool Emit();
  // The capture is over: writes what every channel has; a channel that never
  // brought audio is silence throughout. False once a write failed.
  bool Finish();

  bool Done() const { return m_limit != 0 && m_frames >= m_limit; }
  bool Failed() const { return m_failed; }
  // Why Emit or Finish failed: the sink's error, or the alignment's own.
  std::string Error() const;
  std::uint64_t Frames() const { return m_frames; }
  std::uint64_t FrameLimit() const { return m_limit; }
  std::size_t Lanes() const { return m_lanes.size(); }
  const PacketTimeline& Timeline(std::size_t lane) const { return m_lanes.at(lane).timeline; }
  // Bytes of a channel before the frames begin, left out.
  std::uint64_t LeadInBytes(std::size_t lane) const { return m_lanes.at(lane).leadIn; }
  // Bytes of a channel that came for a place already written or filled.
  std::uint64_t LateBytes(std::size_t lane) const { return m_lanes.at(lane).late; }
  // The earliest first stamp of all channels; none before a packet.
  std::optional<std::uint64_t> FirstStamp() const;
  // The device clock's error in ppm, from the stamps of every channel
  // (PacketTimeline::ClockPpm's sign); none before a channel has two.
  std::optional<double> ClockPpm() const;
  // How far ClockPpm may be off, in ppm: three standard errors of the line's
  // slope; none before there are more stamps than the line has unknowns.
  std::optional<double> ClockUncertaintyPpm() const;
  // How many whole samples channel `lane` may be placed off against channel
  // `against` (0 when its stamps leave no doubt). None before both are
  // placed, or when one was placed by a single stamp.
  std::optional<std::uint64_t> AlignmentUncertainty(std::size_t lane, std::size_t against = 0) const;
  // Every channel's logged gaps, in time order.
  std::vector<CaptureGap> Gaps() const;
  std::uint64_t GapCount() const;

 private:
  struct Run {
    std::uint64_t bytes;
    bool silence;
  };
  struct Held {
    PacketPlacement placement;
    std::vector<std::uint8_t> bytes;
  };
  struct Lane {
    explicit Lane(const StreamFormat& format) : timeline(format) {}
    PacketTimeline timeline;
    bool placed = false;      // its timeline placed a packet
    bool starting = false;    // one of the channels the frames begin with
    bool aligned = false;     // `offset` is fixed
    bool atOrigin = false;    // aligned with the others when the frames began
    bool positioned = false;  // `start` and `end` hold
    std::deque<std::vector<std::uint8_t>> waiting;  // bytes of packets its timeline has not decided
    std::deque<Held> held;                          // decided before `offset` was fixed
    // Decided stamps: (stream byte at the packet's end, ticks since the
    // capture's first stamp), until aligned (the reference: its newest).
    std::deque<std::pair<double, double>> stamps;
    // Its envelope when aligned: the scale of its lowest stamps' lateness
    // (ticks; infinite from one stamp), the place of its lowest stamp in
    // the frames' bytes, and (a late channel) its uncertainty against the
    // reference in samples.
    double envelopeScale = 0.0;
    double envelopeAt = 0.0;
    double lateUncertainty = 0.0;
    std::int64_t offset = 0;  // a stream byte's place in the frames' bytes
    std::int64_t start = 0;   // place of the first byte not yet written
    std::int64_t end = 0;     // place after the last byte held
    std::deque<Run> runs;
    std::vector<std::uint8_t> data;  // the audio of the data runs, in order
    std::size_t dataHead = 0;
    std::uint64_t leadIn = 0;
    std::uint64_t late = 0;
    // Silence filled since the channel last brought audio: a stalled gap
    // logged once the channel brings audio again, or at the end.
    std::uint64_t stallBytes = 0;
    std::int64_t stallAt = 0;
  };

  struct Envelope {
    double intercept = 0.0;  // ticks at stream byte 0
    double scale = 0.0;      // of the lowest stamps' lateness, ticks
    double at = 0.0;         // stream byte of the lowest stamp
  };
  static Envelope EnvelopeOf(const std::deque<std::pair<double, double>>& stamps, double slope);
  // The pooled line's slope (ticks a byte) and its standard error.
  std::pair<double, double> Slope() const;
  void Decided(Lane& lane, std::size_t index, const PacketPlacement& p);
  void Put(Lane& lane, const PacketPlacement& p, const std::vector<std::uint8_t>& bytes);
  void Place(Lane& lane, const Envelope& own, const Envelope& reference, double slope);
  double Uncertainty(double scaleA, double atA, double scaleB, double atB, double slope, double error) const;
  void Align(const std::vector<std::size_t>& lanes);
  void AlignLate(bool final);
  bool StampsEnough() const;
  double PairUncertainty(const Lane& a, const Lane& b) const;
  void Append(Lane& lane, std::int64_t at, std::uint64_t bytes, const std::uint8_t* data);
  void Fill(Lane& lane, std::uint64_t bytes);
  void CloseStall(Lane& lane);
  bool Take(Lane& lane, std::size_t index, std::uint64_t bytes, std::uint8_t* out);
  bool FixOrigin(bool final);
  void FillStalled();
  bool WriteUpTo(std::int64_t end);
  // The counter at a place in the frames' bytes, read off the reference.
  std::uint64_t StampAt(std::int64_t at) const;

  FrameSink& m_sink;
  std::uint64_t m_limit;
  std::uint32_t m_sampleBytes;
  std::uint8_t m_silence;  // a silent byte: 0 for 16-bit audio, 0x80 for 8-bit
  std::int64_t m_startWaitBytes;
  std::int64_t m_maxSkewBytes;
  double m_ticksPerByte;
  std::int64_t m_frequency;
  std::vector<Lane> m_lanes;
  std::optional<std::size_t> m_reference;
  std::optional<std::uint64_t> m_base;  // the first stamp of all
  double m_alignSlope = 0.0;            // the slope (ticks a byte) the channels were aligned by
  double m_alignSlopeError = 0.0;       // its standard error
  bool m_started = false;  // the channels the frames begin with are known
  bool m_originFixed = false;
  std::int64_t m_origin = 0;   // place of the first frame
  std::string m_error;         // why the alignment failed, when not the sink's write
  std::int64_t m_written = 0;  // place up to which frames were written
  std::uint64_t m_frames = 0;
  bool m_failed = false;
  std::vector<std::uint8_t> m_bytes;   // one lane's bytes of a chunk
  std::vector<std::int16_t> m_frameBuffer;  // a chunk of interleaved frames
};

}  // namespace vexlo::capture
