#include "core/capture/frame_aligner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/capture/stream_figures.h"
#include "core/util/strfmt.h"

namespace vexlo::capture {

namespace {

constexpr std::size_t kHistory = 256;  // reference packets remembered for placing a channel

}  // namespace

FrameAligner::FrameAligner(const std::vector<StreamFormat>& lanes, FrameSink& sink, std::uint64_t frameLimit)
    : m_sink(sink), m_limit(frameLimit) {
  const StreamFormat first = lanes.empty() ? StreamFormat{} : lanes.front();
  m_sampleBytes = std::max<std::uint32_t>(first.SampleBytes(), 1);
  m_silence = first.bits == 8 ? 0x80 : 0x00;
  const double byteRate = first.ByteRate();
  m_startWaitBytes = static_cast<std::int64_t>(kStartWaitSeconds * byteRate);
  m_maxSkewBytes = static_cast<std::int64_t>(kMaxSkewSeconds * byteRate);
  m_ticksPerByte = first.Valid() ? first.TicksPerByte() : 0.0;
  m_frequency = first.counterFrequency;
  m_lanes.reserve(lanes.size());
  for (const StreamFormat& f : lanes) m_lanes.emplace_back(f);
  m_bytes.resize(kChunkFrames * m_sampleBytes);
  m_frameBuffer.resize(kChunkFrames * std::max<std::size_t>(lanes.size(), 1));
}

void FrameAligner::Add(std::size_t index, std::uint64_t stamp, std::span<const std::uint8_t> data,
                       std::uint32_t length) {
  if (m_failed || Done() || index >= m_lanes.size()) return;
  Lane& lane = m_lanes[index];
  const bool first = !lane.timeline.Started();
  const PacketPlacement p = lane.timeline.Add(stamp, length);
  if (first) Place(lane, index, stamp, p);
  if (m_reference == index) {
    m_history.emplace_back(stamp, static_cast<std::int64_t>(p.End()) + lane.offset);
    if (m_history.size() > kHistory) m_history.pop_front();
  }
  const std::int64_t at = static_cast<std::int64_t>(p.at) + lane.offset;
  Append(lane, at, p.silenceBefore, nullptr);
  const std::uint32_t kept = static_cast<std::uint32_t>(std::min<std::size_t>(p.dataBytes, data.size()));
  Append(lane, at + static_cast<std::int64_t>(p.silenceBefore), kept, data.data());
  Append(lane, at + static_cast<std::int64_t>(p.silenceBefore + kept), p.dataBytes - kept + p.silenceAfter,
         nullptr);
}

// The first channel to deliver sets the places; any other is placed against
// the reference's packet stamped nearest to its first one.
void FrameAligner::Place(Lane& lane, std::size_t index, std::uint64_t stamp, const PacketPlacement& p) {
  lane.placed = true;
  if (!m_reference) {
    m_reference = index;
    lane.offset = 0;
    return;
  }
  auto nearest = m_history.begin();
  for (auto it = m_history.begin(); it != m_history.end(); ++it) {
    if (std::abs(ElapsedTicks(it->first, stamp)) < std::abs(ElapsedTicks(nearest->first, stamp))) nearest = it;
  }
  const double end = static_cast<double>(nearest->second) + ElapsedTicks(nearest->first, stamp) / m_ticksPerByte;
  const double offset = end - static_cast<double>(p.End());
  lane.offset = std::llround(offset / m_sampleBytes) * static_cast<std::int64_t>(m_sampleBytes);
}

void FrameAligner::Append(Lane& lane, std::int64_t at, std::uint64_t bytes, const std::uint8_t* data) {
  if (bytes == 0) return;
  if (!lane.positioned) {
    lane.start = lane.end = at;
    lane.positioned = true;
  }
  if (at > lane.end) Fill(lane, static_cast<std::uint64_t>(at - lane.end));
  if (at < lane.end) {  // its place is taken already, or lies before the frames' origin
    const auto skip = std::min<std::uint64_t>(static_cast<std::uint64_t>(lane.end - at), bytes);
    const std::uint64_t beforeOrigin =
        m_originFixed ? std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(m_origin - at, 0)), skip)
                      : 0;
    lane.leadIn += beforeOrigin;
    if (data != nullptr) {
      lane.late += skip - beforeOrigin;
      data += skip;
    }
    bytes -= skip;
    if (bytes == 0) return;
  }
  const bool silence = data == nullptr;
  if (!silence) {
    CloseStall(lane);
    lane.data.insert(lane.data.end(), data, data + bytes);
  }
  if (!lane.runs.empty() && lane.runs.back().silence == silence) {
    lane.runs.back().bytes += bytes;
  } else {
    lane.runs.push_back({bytes, silence});
  }
  lane.end += static_cast<std::int64_t>(bytes);
}

// Silence for a channel that has nothing for a place the others need.
void FrameAligner::Fill(Lane& lane, std::uint64_t bytes) {
  if (bytes == 0) return;
  if (lane.stallBytes == 0) lane.stallAt = lane.end;
  lane.stallBytes += bytes;
  if (!lane.runs.empty() && lane.runs.back().silence) {
    lane.runs.back().bytes += bytes;
  } else {
    lane.runs.push_back({bytes, true});
  }
  lane.end += static_cast<std::int64_t>(bytes);
}

void FrameAligner::CloseStall(Lane& lane) {
  if (lane.stallBytes == 0) return;
  StreamGap gap;
  gap.kind = GapKind::kStalled;
  gap.stamp = StampAt(lane.stallAt);
  gap.seconds = lane.timeline.Started()
                    ? TicksToSeconds(ElapsedTicks(lane.timeline.FirstStamp(), gap.stamp), m_frequency)
                    : 0.0;
  gap.missingBytes = lane.stallBytes;
  gap.packets = 0;
  gap.atByte = static_cast<std::uint64_t>(std::max<std::int64_t>(lane.stallAt - lane.offset, 0));
  lane.timeline.NoteGap(gap);
  lane.stallBytes = 0;
}

std::uint64_t FrameAligner::StampAt(std::int64_t at) const {
  if (m_history.empty()) return 0;
  const auto& [stamp, end] = m_history.back();
  const double ticks = static_cast<double>(at - end) * m_ticksPerByte;
  return stamp + static_cast<std::uint64_t>(static_cast<std::int64_t>(std::llround(ticks)));
}

// Takes `bytes` from the front of the lane into `out` (nullptr: dropped).
// The caller takes only what the lane holds; a lane short of bytes would
// put every later byte of it in the wrong place, so that fails the capture.
bool FrameAligner::Take(Lane& lane, std::size_t index, std::uint64_t bytes, std::uint8_t* out) {
  if (lane.end - lane.start < static_cast<std::int64_t>(bytes)) {
    m_failed = true;
    m_error = StrFormat("the alignment lost count of channel %llu's audio: %llu bytes asked, %lld held",
                        static_cast<unsigned long long>(index), static_cast<unsigned long long>(bytes),
                        static_cast<long long>(lane.end - lane.start));
    return false;
  }
  lane.start += static_cast<std::int64_t>(bytes);
  while (bytes > 0) {
    Run& run = lane.runs.front();
    const std::uint64_t n = std::min(run.bytes, bytes);
    const auto size = static_cast<std::size_t>(n);
    if (run.silence) {
      if (out != nullptr) std::memset(out, m_silence, size);
    } else {
      if (out != nullptr) std::memcpy(out, lane.data.data() + lane.dataHead, size);
      lane.dataHead += size;
    }
    if (out != nullptr) out += size;
    run.bytes -= n;
    bytes -= n;
    if (run.bytes == 0) lane.runs.pop_front();
  }
  if (lane.dataHead > 65536 && lane.dataHead * 2 > lane.data.size()) {
    lane.data.erase(lane.data.begin(), lane.data.begin() + static_cast<std::ptrdiff_t>(lane.dataHead));
    lane.dataHead = 0;
  }
  return true;
}

// The frames begin where every channel has audio, once every channel has
// delivered, or once one has waited long enough for the others.
bool FrameAligner::FixOrigin(bool final) {
  if (m_originFixed) return true;
  bool all = true;
  bool waited = false;
  bool any = false;
  std::int64_t origin = std::numeric_limits<std::int64_t>::min();
  for (const Lane& l : m_lanes) {
    all &= l.placed;
    if (!l.placed) continue;
    any = true;
    waited |= l.end - l.start >= m_startWaitBytes;
    origin = std::max(origin, l.start);
  }
  if (!any || (!all && !waited && !final)) return false;
  for (std::size_t i = 0; i < m_lanes.size(); ++i) {
    Lane& l = m_lanes[i];
    if (l.placed) {
      // What it holds before the origin is its lead-in. A channel may not
      // hold all of it yet (its newest packet lost, or still on its way):
      // it then starts at the origin with nothing held, and the rest of its
      // lead-in, when it comes, falls before the origin and is left out too.
      const std::int64_t before = std::min(origin, l.end) - l.start;
      l.leadIn = static_cast<std::uint64_t>(before);
      if (!Take(l, i, l.leadIn, nullptr)) return false;
      l.start = std::max(l.start, origin);
      l.end = std::max(l.end, origin);
    } else {
      l.start = l.end = origin;
      l.positioned = true;
    }
  }
  m_origin = origin;
  m_written = origin;
  m_originFixed = true;
  return true;
}

void FrameAligner::FillStalled() {
  std::int64_t ahead = std::numeric_limits<std::int64_t>::min();
  for (const Lane& l : m_lanes) ahead = std::max(ahead, l.end);
  for (Lane& l : m_lanes) {
    if (ahead - l.end > m_maxSkewBytes) Fill(l, static_cast<std::uint64_t>(ahead - m_maxSkewBytes - l.end));
  }
}

bool FrameAligner::WriteUpTo(std::int64_t end) {
  if (m_failed) return false;
  const std::int64_t bytes = end - m_written;
  if (bytes < static_cast<std::int64_t>(m_sampleBytes)) return true;
  std::uint64_t frames = static_cast<std::uint64_t>(bytes) / m_sampleBytes;
  if (m_limit != 0) frames = std::min(frames, m_limit - m_frames);
  const std::size_t lanes = m_lanes.size();
  while (frames > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, kChunkFrames));
    for (std::size_t c = 0; c < lanes; ++c) {
      if (!Take(m_lanes[c], c, n * m_sampleBytes, m_bytes.data())) return false;
      std::int16_t* out = m_frameBuffer.data() + c;
      if (m_sampleBytes == 2) {
        for (std::size_t i = 0; i < n; ++i) {
          const auto word = static_cast<std::uint16_t>(m_bytes[2 * i] | (m_bytes[2 * i + 1] << 8));
          out[i * lanes] = static_cast<std::int16_t>(word);
        }
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i * lanes] = static_cast<std::int16_t>((m_bytes[i] - 128) * 256);
      }
    }
    if (!m_sink.Write(std::span<const std::int16_t>(m_frameBuffer.data(), n * lanes))) {
      m_failed = true;
      return false;
    }
    m_frames += n;
    m_written += static_cast<std::int64_t>(n * m_sampleBytes);
    frames -= n;
  }
  return true;
}

bool FrameAligner::Emit() {
  if (m_failed) return false;
  if (Done() || m_lanes.empty()) return true;
  if (!FixOrigin(false)) return !m_failed;
  FillStalled();
  std::int64_t common = std::numeric_limits<std::int64_t>::max();
  for (const Lane& l : m_lanes) common = std::min(common, l.end);
  return WriteUpTo(common);
}

bool FrameAligner::Finish() {
  if (!Emit()) return false;
  if (m_lanes.empty() || !FixOrigin(true)) return !m_failed;  // nothing came at all
  // A channel that never brought audio is silence as far as the others reach.
  std::int64_t reach = std::numeric_limits<std::int64_t>::max();
  for (const Lane& l : m_lanes) {
    if (l.placed) reach = std::min(reach, l.end);
  }
  for (Lane& l : m_lanes) {
    if (!l.placed && l.end < reach) Fill(l, static_cast<std::uint64_t>(reach - l.end));
  }
  std::int64_t common = std::numeric_limits<std::int64_t>::max();
  for (const Lane& l : m_lanes) common = std::min(common, l.end);
  const bool ok = Done() || WriteUpTo(common);
  for (Lane& l : m_lanes) CloseStall(l);
  return ok;
}

std::optional<std::uint64_t> FrameAligner::FirstStamp() const {
  std::optional<std::uint64_t> first;
  for (const Lane& l : m_lanes) {
    if (!l.timeline.Started()) continue;
    if (!first || ElapsedTicks(*first, l.timeline.FirstStamp()) < 0) first = l.timeline.FirstStamp();
  }
  return first;
}

std::optional<double> FrameAligner::ClockPpm() const {
  double sxx = 0.0;
  double sxy = 0.0;
  for (const Lane& l : m_lanes) {
    if (l.timeline.FitPoints() < 2) continue;
    sxx += l.timeline.FitSxx();
    sxy += l.timeline.FitSxy();
  }
  return ClockPpmOfFit(sxx, sxy, m_ticksPerByte);
}

std::vector<CaptureGap> FrameAligner::Gaps() const {
  std::vector<CaptureGap> gaps;
  const std::uint64_t first = FirstStamp().value_or(0);
  for (std::size_t i = 0; i < m_lanes.size(); ++i) {
    for (const StreamGap& g : m_lanes[i].timeline.Gaps()) {
      gaps.push_back({i, TicksToSeconds(ElapsedTicks(first, g.stamp), m_frequency), g});
    }
  }
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const CaptureGap& a, const CaptureGap& b) { return a.seconds < b.seconds; });
  return gaps;
}

std::string FrameAligner::Error() const {
  if (!m_error.empty()) return m_error;
  return m_failed ? m_sink.Error() : std::string();
}

std::uint64_t FrameAligner::GapCount() const {
  std::uint64_t count = 0;
  for (const Lane& l : m_lanes) count += l.timeline.GapCount();
  return count;
}

}  // namespace vexlo::capture
