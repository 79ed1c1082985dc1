#pragma once
// The latest samples of one stream, for views that look back further than a
// packet (the analysis window's spectrum). A ring of fixed size: appending
// costs a copy of the samples and never allocates, so the packet path can
// keep one up to date; reading copies the newest samples out, oldest first.
//
// Not thread-safe: the writer and the readers share one thread (the UI
// thread, where the packets are handled).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/capture/frame_sink.h"

namespace vexlo::capture {

class SampleHistory {
 public:
  explicit SampleHistory(std::size_t capacity);

  // Forgets every sample; the samples to come are fractions of `fullScale`
  // (32768 for 16-bit samples, 128 for 8-bit ones made signed).
  void Clear(double fullScale);
  void Append(std::span<const std::int16_t> samples);

  std::size_t Capacity() const { return m_ring.size(); }
  // Samples held: every one appended since Clear, up to the capacity.
  std::size_t Size() const;
  // Samples appended since Clear, also those no longer held: a reader
  // tells new samples by it.
  std::uint64_t Total() const { return m_total; }
  double FullScale() const { return m_fullScale; }

  // The newest min(count, Size()) samples, oldest first, as fractions of
  // full scale, into `out` (resized to them).
  void CopyLatest(std::size_t count, std::vector<double>& out) const;
  // The same samples as they are kept (fractions of FullScale()): a plain
  // copy, for a reader that converts them elsewhere.
  void CopyLatest(std::size_t count, std::vector<std::int16_t>& out) const;

 private:
  std::vector<std::int16_t> m_ring;
  std::size_t m_next = 0;  // where the next sample goes
  std::uint64_t m_total = 0;
  double m_fullScale = 32768.0;
};

// A sink that keeps one channel of an aligned capture's frames in a
// history (fractions of 32768, as every frame's samples are).
class HistoryFrameSink final : public FrameSink {
 public:
  // `lane`: the channel kept, by its position in the frames.
  HistoryFrameSink(SampleHistory& history, std::size_t lane = 0) : m_history(history), m_lane(lane) {}

  bool Begin(const FrameFormat& format) override;
  bool Write(std::span<const std::int16_t> samples) override;
  bool End() override { return true; }
  std::string Error() const override;

 private:
  SampleHistory& m_history;
  std::size_t m_lane;
  std::size_t m_channels = 0;
  std::vector<std::int16_t> m_scratch;  // one lane of a write, when there are several
};

}  // namespace vexlo::capture
