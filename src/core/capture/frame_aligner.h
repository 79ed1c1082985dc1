#pragma once
// Several channels of one device lined up sample for sample and handed to a
// sink as interleaved frames.
//
// All channels of a device run on one sample clock, so their stamps place
// their audio on one time line: a packet's first sample is its stamp less
// its duration. The first channel to deliver is the reference; a channel's
// first packet is placed against the reference's packet stamped nearest to
// it, so only the distance between those two stamps (never more than about
// a packet) is measured in nominal time, and a drifting clock misplaces
// nothing. Within a channel the packet timeline places every later packet,
// with lost audio as silence of its exact length, so the channels stay in
// line whatever they lose.
//
// The frames begin where every channel has audio: the audio a channel
// brought before the last one started is left out (its lead-in), also where
// it comes only after the frames began (a packet lost or still on its way at
// the last start: it starts at the origin and never shifts). A channel
// that has brought nothing by the time another has a second of audio does
// not hold the others up: it starts as silence, logged as stalled, until
// its packets come. The same goes for a channel that falls more than two
// seconds behind the one furthest ahead; audio that comes for a place
// already filled is dropped (late bytes). The frames end where every
// channel has audio, or at the frame limit.
//
// Runs on one thread (the consumer's), no locks. Memory holds what is not
// yet written: at most a little over the skew allowance per channel.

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
  // Every channel's logged gaps, in time order.
  std::vector<CaptureGap> Gaps() const;
  std::uint64_t GapCount() const;

 private:
  struct Run {
    std::uint64_t bytes;
    bool silence;
  };
  struct Lane {
    explicit Lane(const StreamFormat& format) : timeline(format) {}
    PacketTimeline timeline;
    bool placed = false;      // its first packet came: `offset` is known
    bool positioned = false;  // `start` and `end` hold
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

  void Place(Lane& lane, std::size_t index, std::uint64_t stamp, const PacketPlacement& p);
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
  std::deque<std::pair<std::uint64_t, std::int64_t>> m_history;  // the reference's (stamp, place of its end)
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
