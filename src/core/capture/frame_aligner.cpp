#include "core/capture/frame_aligner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/capture/stream_figures.h"
#include "core/util/strfmt.h"

namespace vexlo::capture {

namespace {

// An envelope is off by more than this many times its scale once in some 400
// (the least lateness of n stamps is near exponential about its bound), so
// two envelopes differ by more than this many times the larger scale no more
// often. With the slope's tilt added, 99.5 % to all of simulated channels
// (jitter of 0.1 to 15 ms, symmetric and late) lay within the bound.
constexpr double kEnvelopeBound = 6.0;
// The slope's standard errors the tilt between two envelopes is bounded by.
constexpr double kSlopeBound = 2.0;
// The clock's uncertainty in standard errors of the slope.
constexpr double kClockBound = 3.0;

}  // namespace

FrameAligner::FrameAligner(const std::vector<StreamFormat>& lanes, FrameSink& sink, std::uint64_t frameLimit)
    : m_sink(sink), m_limit(frameLimit) {
  const StreamFormat first = lanes.empty() ? StreamFormat{} : lanes.front();
  // At least 1 even for an empty list or an invalid format, because Place and WriteUpTo divide by
  // it.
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
  if (!m_base) m_base = stamp;
  lane.waiting.emplace_back(data.begin(), data.end());
  for (const PacketPlacement& p : lane.timeline.Add(stamp, length)) Decided(lane, index, p);
}

// A packet its timeline placed: kept with the channel's stamps, held while
// the channel's offset is not fixed, else put in its place.
void FrameAligner::Decided(Lane& lane, std::size_t index, const PacketPlacement& p) {
  std::vector<std::uint8_t> bytes = std::move(lane.waiting.front());
  lane.waiting.pop_front();
  lane.placed = true;
  if (!m_reference) m_reference = index;  // the first channel to deliver: its places are the frames'
  if (!lane.aligned || m_reference == index) {
    lane.stamps.emplace_back(static_cast<double>(p.End()), ElapsedTicks(*m_base, p.stamp));
    if (lane.aligned && lane.stamps.size() > kReferenceStamps) lane.stamps.pop_front();
  }
  if (!lane.aligned) {
    lane.held.push_back({p, std::move(bytes)});
    return;
  }
  Put(lane, p, bytes);
}

void FrameAligner::Put(Lane& lane, const PacketPlacement& p, const std::vector<std::uint8_t>& bytes) {
  const std::int64_t at = static_cast<std::int64_t>(p.at) + lane.offset;
  Append(lane, at, p.silenceBefore, nullptr);
  const std::uint32_t kept = static_cast<std::uint32_t>(std::min<std::size_t>(p.dataBytes, bytes.size()));
  Append(lane, at + static_cast<std::int64_t>(p.silenceBefore), kept, bytes.data());
  Append(lane, at + static_cast<std::int64_t>(p.silenceBefore + kept), p.dataBytes - kept + p.silenceAfter,
         nullptr);
}

std::pair<double, double> FrameAligner::Slope() const {
  double sxx = 0.0, sxy = 0.0, syy = 0.0;
  std::uint64_t points = 0;
  std::uint64_t lines = 0;
  for (const Lane& l : m_lanes) {
    if (l.timeline.FitPoints() == 0) continue;
    sxx += l.timeline.FitSxx();
    sxy += l.timeline.FitSxy();
    syy += l.timeline.FitSyy();
    points += l.timeline.FitPoints();
    ++lines;
  }
  if (!(sxx > 0) || !(sxy > 0)) return {m_ticksPerByte, std::numeric_limits<double>::infinity()};
  const double slope = sxy / sxx;
  // One intercept a channel and the slope: the residuals' freedom.
  const double freedom = static_cast<double>(points) - static_cast<double>(lines) - 1.0;
  if (!(freedom > 0)) return {slope, std::numeric_limits<double>::infinity()};
  const double residuals = std::max(syy - sxy * sxy / sxx, 0.0);
  return {slope, std::sqrt(residuals / freedom / sxx)};
}

// The channel's lowest stamp against `slope`, and the scale of the
// lateness near it: the mean spacing of its lowest quarter of stamps (for
// lateness of any shape, about the lateness's scale over the stamps' count).
FrameAligner::Envelope FrameAligner::EnvelopeOf(const std::deque<std::pair<double, double>>& stamps, double slope) {
  Envelope e;
  std::vector<std::pair<double, double>> residuals;  // (ticks less the line's, byte)
  residuals.reserve(stamps.size());
  for (const auto& [x, y] : stamps) residuals.emplace_back(y - slope * x, x);
  if (residuals.empty()) return e;
  const std::size_t quarter = std::max<std::size_t>(residuals.size() / 4, 1);
  if (residuals.size() < 2) {
    e.scale = std::numeric_limits<double>::infinity();
  } else {
    std::nth_element(residuals.begin(), residuals.begin() + static_cast<std::ptrdiff_t>(quarter), residuals.end());
    const double upper = residuals[quarter].first;
    std::nth_element(residuals.begin(), residuals.begin(), residuals.begin() + static_cast<std::ptrdiff_t>(quarter));
    e.scale = (upper - residuals[0].first) / static_cast<double>(quarter);
  }
  const auto lowest = std::min_element(residuals.begin(), residuals.end());
  e.intercept = lowest->first;
  e.at = lowest->second;
  return e;
}

// Fixes the channel's offset from its envelope and the reference's (on
// `slope`), and puts what it holds in place.
void FrameAligner::Place(Lane& lane, const Envelope& own, const Envelope& reference, double slope) {
  const double offset = (own.intercept - reference.intercept) / slope;
  lane.offset = std::llround(offset / m_sampleBytes) * static_cast<std::int64_t>(m_sampleBytes);
  lane.envelopeScale = own.scale;
  lane.envelopeAt = own.at + static_cast<double>(lane.offset);
  lane.aligned = true;
  for (const Held& h : lane.held) Put(lane, h.placement, h.bytes);
  lane.held.clear();
}

// The uncertainty in samples of the offset between two envelopes, of the
// scales and places given, on a slope of standard error `error`.
double FrameAligner::Uncertainty(double scaleA, double atA, double scaleB, double atB, double slope,
                                 double error) const {
  return (kEnvelopeBound * std::max(scaleA, scaleB) + kSlopeBound * error * std::abs(atA - atB)) /
         (slope * m_sampleBytes);
}

// Fixes the offsets of `lanes` (the reference among them) against the
// reference, from all their stamps so far.
void FrameAligner::Align(const std::vector<std::size_t>& lanes) {
  const auto [slope, error] = Slope();
  m_alignSlope = slope;
  m_alignSlopeError = error;
  const Envelope reference = EnvelopeOf(m_lanes[*m_reference].stamps, slope);
  for (const std::size_t i : lanes) {
    Lane& l = m_lanes[i];
    Place(l, EnvelopeOf(l.stamps, slope), reference, slope);
    l.atOrigin = true;
    if (i != *m_reference) l.stamps.clear();
  }
}

// A channel that came after the frames began, once it has kLateStamps
// stamps (any number at the end): placed against the reference's newest.
void FrameAligner::AlignLate(bool final) {
  for (Lane& l : m_lanes) {
    if (l.aligned || !l.placed || (!final && l.stamps.size() < kLateStamps)) continue;
    const auto [slope, error] = Slope();
    const Envelope reference = EnvelopeOf(m_lanes[*m_reference].stamps, slope);
    Place(l, EnvelopeOf(l.stamps, slope), reference, slope);
    l.lateUncertainty = Uncertainty(l.envelopeScale, l.envelopeAt, reference.scale, reference.at, slope, error);
    l.stamps.clear();
  }
}

// Whether every channel the frames begin with has the stamps to be placed by:
// kAlignSeconds of them, or (by their first stamps) the frames the limit asks
// for. A lone channel has nothing to be placed against.
bool FrameAligner::StampsEnough() const {
  if (m_lanes.size() == 1) return true;
  const double alignBytes = kAlignSeconds * static_cast<double>(m_startWaitBytes) / kStartWaitSeconds;
  double latestFirst = -std::numeric_limits<double>::infinity();
  for (const Lane& l : m_lanes) {
    if (l.starting) latestFirst = std::max(latestFirst, ElapsedTicks(*m_base, l.timeline.FirstStamp()));
  }
  bool spans = true;
  bool limitMet = m_limit != 0 && m_ticksPerByte > 0;
  for (const Lane& l : m_lanes) {
    if (!l.starting) continue;
    const double end = static_cast<double>(l.timeline.EndByte());
    spans = spans && end >= alignBytes;
    if (limitMet) {
      const double lead = (latestFirst - ElapsedTicks(*m_base, l.timeline.FirstStamp())) / m_ticksPerByte;
      limitMet = end - lead >= static_cast<double>(m_limit * m_sampleBytes);
    }
  }
  return spans || limitMet;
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
  // stallAt keeps the place where the stall began, while later fills only add to stallBytes.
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
  // With nothing filled this is a no-op, so Finish can call it on every lane.
  if (lane.stallBytes == 0) return;
  StreamGap gap;
  gap.kind = GapKind::kStalled;
  gap.stamp = StampAt(lane.stallAt);
  gap.seconds = lane.timeline.Started()
                    ? TicksToSeconds(ElapsedTicks(lane.timeline.FirstStamp(), gap.stamp), m_frequency)
                    : 0.0;
  gap.missingBytes = lane.stallBytes;
  gap.packets = 0;
  // Turns the place back into a byte of the lane's own stream. A stall that began before the
  // lane's first packet would come out negative, as with stallAt 1000 and offset 4000, and is
  // logged at byte 0.
  gap.atByte = static_cast<std::uint64_t>(std::max<std::int64_t>(lane.stallAt - lane.offset, 0));
  lane.timeline.NoteGap(gap);
  lane.stallBytes = 0;
}

std::uint64_t FrameAligner::StampAt(std::int64_t at) const {
  if (!m_reference || !m_base || m_lanes[*m_reference].stamps.empty()) return 0;
  const auto& [end, ticks] = m_lanes[*m_reference].stamps.back();
  const double t = ticks + (static_cast<double>(at) - end) * m_ticksPerByte;
  return *m_base + static_cast<std::uint64_t>(static_cast<std::int64_t>(std::llround(t)));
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
  if (!m_started) {
    // Which channels the frames begin with: those that delivered by the time
    // all did, or one had waited long enough for the others.
    bool all = true;
    bool waited = false;
    bool any = false;
    for (const Lane& l : m_lanes) {
      all &= l.placed;
      if (!l.placed) continue;
      any = true;
      waited |= static_cast<std::int64_t>(l.timeline.EndByte()) >= m_startWaitBytes;
    }
    if (!any || (!all && !waited && !final)) return false;
    for (Lane& l : m_lanes) l.starting = l.placed;
    m_started = true;
  }
  if (!final && !StampsEnough()) return false;
  std::vector<std::size_t> starting;
  for (std::size_t i = 0; i < m_lanes.size(); ++i) {
    if (m_lanes[i].starting) starting.push_back(i);
  }
  Align(starting);
  std::int64_t origin = std::numeric_limits<std::int64_t>::min();
  for (const Lane& l : m_lanes) {
    if (l.starting) origin = std::max(origin, l.start);
  }
  for (std::size_t i = 0; i < m_lanes.size(); ++i) {
    Lane& l = m_lanes[i];
    if (l.starting) {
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
    // With ahead at 500000 and a skew of 192000 bytes, a lane ending at 300000 gets 8000 bytes of
    // silence and ends at 308000, exactly the allowance behind.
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
  AlignLate(false);
  FillStalled();
  std::int64_t common = std::numeric_limits<std::int64_t>::max();
  for (const Lane& l : m_lanes) common = std::min(common, l.end);
  return WriteUpTo(common);
}

bool FrameAligner::Finish() {
  if (m_failed) return false;
  // What the timelines still hold back, unless the frames are all written
  // (it lies past them).
  for (std::size_t i = 0; i < m_lanes.size() && !Done(); ++i) {
    for (const PacketPlacement& p : m_lanes[i].timeline.Flush()) Decided(m_lanes[i], i, p);
  }
  if (!Emit()) return false;
  if (m_lanes.empty() || !FixOrigin(true)) return !m_failed;  // nothing came at all
  AlignLate(true);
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
    // Compared by signed distance, not by raw counter value.
    if (!first || ElapsedTicks(*first, l.timeline.FirstStamp()) < 0) first = l.timeline.FirstStamp();
  }
  return first;
}

std::optional<double> FrameAligner::ClockPpm() const {
  double sxx = 0.0;
  double sxy = 0.0;
  for (const Lane& l : m_lanes) {
    if (l.timeline.FitPoints() < 2) continue;
    // The lanes share one clock but have different starting points, so each lane's sums are taken
    // about its own fit and then pooled into a single slope.
    sxx += l.timeline.FitSxx();
    sxy += l.timeline.FitSxy();
  }
  return ClockPpmOfFit(sxx, sxy, m_ticksPerByte);
}

std::optional<double> FrameAligner::ClockUncertaintyPpm() const {
  if (!ClockPpm()) return std::nullopt;
  const auto [slope, error] = Slope();
  if (!std::isfinite(error)) return std::nullopt;
  // d(ppm)/d(slope) of ClockPpmOfFit.
  return kClockBound * error * m_ticksPerByte / (slope * slope) * 1e6;
}

// The uncertainty in samples of the offset between two channels aligned
// when the frames began.
double FrameAligner::PairUncertainty(const Lane& a, const Lane& b) const {
  return Uncertainty(a.envelopeScale, a.envelopeAt, b.envelopeScale, b.envelopeAt, m_alignSlope, m_alignSlopeError);
}

std::optional<std::uint64_t> FrameAligner::AlignmentUncertainty(std::size_t lane, std::size_t against) const {
  const Lane& a = m_lanes.at(lane);
  const Lane& b = m_lanes.at(against);
  if (!a.aligned || !b.aligned) return std::nullopt;
  if (lane == against) return 0;
  const Lane& ref = m_lanes[*m_reference];
  // Against the reference, each way round; two late channels, through it.
  const auto toReference = [&](const Lane& l) { return l.atOrigin ? PairUncertainty(l, ref) : l.lateUncertainty; };
  const double samples = a.atOrigin && b.atOrigin                           ? PairUncertainty(a, b)
                         : &b == &ref                                       ? toReference(a)
                         : &a == &ref                                       ? toReference(b)
                                                                            : toReference(a) + toReference(b);
  if (!std::isfinite(samples)) return std::nullopt;
  // The true offset is a whole number of samples; an estimate within
  // `samples` of it rounds to one at most this many off.
  return static_cast<std::uint64_t>(std::floor(samples + 0.5));
}

std::vector<CaptureGap> FrameAligner::Gaps() const {
  std::vector<CaptureGap> gaps;
  const std::uint64_t first = FirstStamp().value_or(0);
  for (std::size_t i = 0; i < m_lanes.size(); ++i) {
    for (const StreamGap& g : m_lanes[i].timeline.Gaps()) {
      gaps.push_back({i, TicksToSeconds(ElapsedTicks(first, g.stamp), m_frequency), g});
    }
  }
  // Stable, so gaps at the same time stay in lane order.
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
