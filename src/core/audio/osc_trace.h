#pragma once
// The oscilloscope trace: two sample buffers, one collected while the other
// is shown, with an optional wait for a rising zero crossing, and the
// geometry that maps the shown samples onto a picture.
//
// Buffer positions are indices, so a copy of a trace is a trace of its own.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>

namespace vexlo::audio {

// Samples each buffer holds.
inline constexpr std::int32_t kTraceCapacity = 8208;
// A trace collects points + 10 samples and draws points + 1 of them.
inline constexpr std::int32_t kTraceExtra = 10;
inline constexpr std::int32_t kMaxTracePoints = kTraceCapacity - kTraceExtra;

// The nearest integer, halves away from zero. Values beyond the int range
// (a degenerate scale) stick to its ends and NaN gives 0, so drawing code
// never meets undefined conversions.
int Nearest(double value);

// Maps a trace onto a picture w pixels wide and h high: point k of `points`
// to x, and a sample to y, positive samples above the middle, +fullScale on
// the top edge and -fullScale on the bottom edge.
// Fewer than 1 point counts as 1.
struct TraceGeometry {
  TraceGeometry(int width, int height, std::int32_t points, double fullScale);

  int X(std::int32_t k) const { return Nearest(k * xStep); }
  int Y(double sample) const { return yMiddle - Nearest(sample * yStep); }

  double xStep;  // (w + 1) / points
  int yMiddle;   // (h + 1) / 2, integer division
  double yStep;  // (h + 1) / (2 * fullScale)
};

class OscTrace {
 public:
  OscTrace();

  // Restarts collecting into buffer 0, clears both buffers (the picture
  // becomes a flat line) and requests a redraw.
  void ResetTrace();

  // Appends a block to the trace being collected. With sync on and no
  // crossing found yet, collecting starts at the last negative sample before
  // the first rising zero crossing, and a block without one is skipped. Once
  // the trace is complete the rest of the block is dropped, the buffers swap
  // and a redraw is requested. A null block resets the trace. Never allocates.
  void FeedSamples(std::int32_t count, const std::int16_t* samples);

  // The points + 1 samples of the buffer on show.
  std::span<const std::int16_t> Displayed() const;

  // The owner sets these and then calls ResetTrace.
  // Points are bounded to 1..kMaxTracePoints: a trace must fit its buffer.
  void SetPoints(std::int32_t points);
  // Only finite values above 0 are taken; others keep the current scale.
  void SetFullScale(double fullScale);
  void SetSyncOn(std::int32_t syncOn) { m_syncOn = syncOn; }
  void SetReferenceLevel(std::int32_t level) { m_referenceLevel = level; }

  std::int32_t Points() const { return m_points; }
  double FullScale() const { return m_fullScale; }
  std::int32_t SyncOn() const { return m_syncOn; }
  std::int32_t ReferenceLevel() const { return m_referenceLevel; }

  // Collection state, for the owner's diagnostics and the tests.
  std::int32_t FillIndex() const { return m_fillIndex; }
  std::int32_t FillBuffer() const { return m_fillBuffer; }
  std::int32_t FillPosition() const { return m_fillPos; }
  std::int32_t DisplayBuffer() const { return m_displayBuffer; }
  std::int32_t Remaining() const { return m_remaining; }
  bool Triggered() const { return m_triggered; }
  std::span<const std::int16_t, kTraceCapacity> Buffer(std::int32_t index) const { return m_trace[index & 1]; }

  // Called wherever the picture should be drawn again; the widget hooks its
  // repaint here. Empty by default.
  void SetRedrawRequest(std::function<void()> request) { m_redrawRequest = std::move(request); }

 private:
  void RequestRedraw() const;

  std::array<std::array<std::int16_t, kTraceCapacity>, 2> m_trace{};
  std::int32_t m_fillIndex = 0;      // names the buffer shown once a trace completes
  std::int32_t m_displayBuffer = 1;  // buffer drawn
  std::int32_t m_fillBuffer = 0;     // buffer being collected
  std::int32_t m_fillPos = 0;        // next free sample in it
  std::int32_t m_remaining = 8192;  // the first trace before any reset is 8192 samples long
  bool m_triggered = false;
  std::int32_t m_points = 8192;
  std::int32_t m_referenceLevel = 0;
  double m_fullScale = 32768.0;
  std::int32_t m_syncOn = 0;
  std::function<void()> m_redrawRequest;
};

}  // namespace vexlo::audio
