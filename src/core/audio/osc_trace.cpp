/*
 * Collects sample blocks into a trace of fixed length and supplies the scaling to draw it. A
 * countdown of missing samples drives the collection: blocks reduce it, and at zero the positions
 * are set for the next trace and a redraw is requested. New settings need a ResetTrace to restart
 * that countdown.
 */
#include "core/audio/osc_trace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace vexlo::audio {

int Nearest(double value) {
  const double r = value > 0 ? value + 0.5 : value - 0.5;
  if (std::isnan(r)) return 0;
  if (r >= 2147483648.0) return INT_MAX;
  // Anything above this bound still truncates to INT_MIN or more, so -2147483648.5 needs no
  // clamping.
  if (r <= -2147483649.0) return INT_MIN;
  return static_cast<int>(r);  // truncates toward zero
}

// With height 255 and full scale 32768 the middle is 128 and yStep 1/256, so a sample of 16384
// lands at y = 128 - 64 = 64.
TraceGeometry::TraceGeometry(int width, int height, std::int32_t points, double fullScale)
    : xStep((width + 1) / static_cast<double>(std::max(points, 1))),
      yMiddle((height + 1) / 2),
      yStep((height + 1) / (2 * fullScale)) {}

OscTrace::OscTrace() = default;

void OscTrace::ResetTrace() {
  m_remaining = m_points + kTraceExtra;
  m_triggered = false;
  m_fillIndex = 0;
  m_fillBuffer = 0;
  m_fillPos = 0;
  m_displayBuffer = 1;
  for (auto& buffer : m_trace) buffer.fill(0);
  RequestRedraw();
}

void OscTrace::FeedSamples(std::int32_t count, const std::int16_t* samples) {
  if (samples == nullptr) {
    ResetTrace();
    return;
  }
  std::int32_t i = 0;
  if (m_syncOn != 0 && !m_triggered) {
    while (i < count - 1 && !(samples[i] < 0 && samples[i + 1] >= 0)) ++i;
    if (i >= count - 1) return;  // no rising crossing: the whole block is skipped
    m_triggered = true;
  }
  const std::int32_t n = std::min(count - i, m_remaining);
  if (n > 0) {
    // Fill position plus remaining count never exceeds the buffer's 8208 samples, so the copy
    // stays inside it.
    std::memcpy(&m_trace[m_fillBuffer][m_fillPos], samples + i, static_cast<std::size_t>(n) * sizeof(std::int16_t));
    m_remaining -= n;
    m_fillPos += n;
  }
  if (m_remaining > 0) return;

  // Complete: the rest of the block is not carried over. The buffer shown so
  // far is collected next.
  const std::int32_t old = m_fillIndex;
  m_fillIndex = old ^ 1;
  m_fillBuffer = old;
  m_fillPos = 0;
  m_displayBuffer = m_fillIndex;
  m_remaining = m_points + kTraceExtra;
  m_triggered = false;
  RequestRedraw();
}

std::span<const std::int16_t> OscTrace::Displayed() const {
  return std::span<const std::int16_t>(m_trace[m_displayBuffer].data(), static_cast<std::size_t>(m_points) + 1);
}

// The upper bound is 8198, since 8198 + 10 fills the buffer exactly.
void OscTrace::SetPoints(std::int32_t points) { m_points = std::clamp(points, 1, kMaxTracePoints); }

void OscTrace::SetFullScale(double fullScale) {
  if (std::isfinite(fullScale) && fullScale > 0) m_fullScale = fullScale;
}

void OscTrace::RequestRedraw() const {
  if (m_redrawRequest) m_redrawRequest();
}

}  // namespace vexlo::audio
