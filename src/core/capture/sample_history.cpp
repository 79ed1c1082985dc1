/*
 * A ring keeps the newest samples, with m_next as the place of the next write and m_total as the
 * count since Clear. Append moves both, and the two CopyLatest forms work back from m_next to find
 * the oldest sample wanted. HistoryFrameSink feeds the ring from interleaved frames, and its Begin
 * must come before Write as it sets the channel count.
 */
#include "core/capture/sample_history.h"

#include <algorithm>
#include <string>

namespace vexlo::capture {

// At least one place, since positions are taken modulo the ring's size.
SampleHistory::SampleHistory(std::size_t capacity) : m_ring(std::max<std::size_t>(capacity, 1)) {}

void SampleHistory::Clear(double fullScale) {
  m_next = 0;
  m_total = 0;
  if (fullScale > 0) m_fullScale = fullScale;
}

std::size_t SampleHistory::Size() const {
  return m_total < m_ring.size() ? static_cast<std::size_t>(m_total) : m_ring.size();
}

void SampleHistory::Append(std::span<const std::int16_t> samples) {
  // Counted before the block is cut, so Total() includes samples that are never stored.
  m_total += samples.size();
  // Of a block longer than the ring only its end can stay.
  if (samples.size() > m_ring.size()) samples = samples.last(m_ring.size());
  // In a ring of 8 with m_next at 6, five samples go to 6, 7, 0, 1 and 2, and m_next becomes 3.
  const std::size_t first = std::min(samples.size(), m_ring.size() - m_next);
  std::copy_n(samples.begin(), first, m_ring.begin() + static_cast<std::ptrdiff_t>(m_next));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), m_ring.begin());
  m_next = (m_next + samples.size()) % m_ring.size();
}

void SampleHistory::CopyLatest(std::size_t count, std::vector<double>& out) const {
  const std::size_t n = std::min(count, Size());
  out.resize(n);
  const double scale = 1.0 / m_fullScale;
  // The size is added before n is taken off so the unsigned sum cannot drop below zero: (3 + 8 -
  // 5) % 8 starts at 6.
  std::size_t at = (m_next + m_ring.size() - n) % m_ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = m_ring[at] * scale;
    if (++at == m_ring.size()) at = 0;
  }
}

void SampleHistory::CopyLatest(std::size_t count, std::vector<std::int16_t>& out) const {
  const std::size_t n = std::min(count, Size());
  out.resize(n);
  const std::size_t first = (m_next + m_ring.size() - n) % m_ring.size();
  const std::size_t head = std::min(n, m_ring.size() - first);
  std::copy_n(m_ring.begin() + static_cast<std::ptrdiff_t>(first), head, out.begin());
  std::copy_n(m_ring.begin(), n - head, out.begin() + static_cast<std::ptrdiff_t>(head));
}

bool HistoryFrameSink::Begin(const FrameFormat& format) {
  m_channels = format.channels;
  m_history.Clear(32768.0);
  return m_lane < m_channels;
}

std::string HistoryFrameSink::Error() const {
  return m_lane < m_channels ? std::string() : "the frames have no channel " + std::to_string(m_lane);
}

bool HistoryFrameSink::Write(std::span<const std::int16_t> samples) {
  if (m_channels == 1) {
    m_history.Append(samples);
    return true;
  }
  m_scratch.clear();
  // Stepping from m_lane relies on each block starting at a frame's first channel.
  for (std::size_t i = m_lane; i < samples.size(); i += m_channels) m_scratch.push_back(samples[i]);
  m_history.Append(m_scratch);
  return true;
}

}  // namespace vexlo::capture
