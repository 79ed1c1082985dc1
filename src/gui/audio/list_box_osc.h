#pragma once
// The trace box of the audio evaluation window: draws an OscTrace as a green
// line on a dark ground with a red reference line. It is only a drawing
// surface; the owner feeds and sets up the trace through Trace().

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <vector>

#include "core/audio/osc_trace.h"

class QPaintEvent;

// Colours of the picture.
inline constexpr QRgb kOscBackground = qRgb(20, 70, 70);
inline constexpr QRgb kOscReference = qRgb(200, 0, 0);
inline constexpr QRgb kOscTrace = qRgb(0, 250, 0);

// Draws `trace` over the whole of `image`. `points` is scratch space kept by
// the caller so that repeated frames do not allocate.
void DrawOscTrace(const vexlo::audio::OscTrace& trace, QImage& image, std::vector<QPoint>& points);

class ListBoxOsc : public QWidget {
  Q_OBJECT

 public:
  explicit ListBoxOsc(QWidget* parent = nullptr);

  vexlo::audio::OscTrace& Trace() { return m_osc; }
  const vexlo::audio::OscTrace& Trace() const { return m_osc; }

  // The owner's two calls, passed on to the trace.
  void ResetTrace() { m_osc.ResetTrace(); }
  void FeedSamples(std::int32_t count, const std::int16_t* samples) { m_osc.FeedSamples(count, samples); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  vexlo::audio::OscTrace m_osc;
  QImage m_frame;  // off-screen picture, kept while the size stays
  std::vector<QPoint> m_points;
};
