#pragma once
// The analysis window's live spectrum: dBFS against frequency on a
// logarithmic axis from 20 Hz to Nyquist, with its grid and labelled axes,
// the peak hold behind the live curve and the fundamental and harmonics
// marked. Drawn with QPainter, as the trace box is: the grid and labels are
// drawn once per size into a picture that is kept; a frame draws one point
// per pixel column (the highest bin under it, so a narrow peak is never lost
// between columns) over a copy of it.

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <vector>

#include "core/audio/analysis_window.h"

class QPaintEvent;
class QPainter;

// Colours of the picture.
inline constexpr QRgb kSpectrumBackground = qRgb(16, 24, 32);
inline constexpr QRgb kSpectrumGrid = qRgb(52, 66, 80);
inline constexpr QRgb kSpectrumMinorGrid = qRgb(32, 42, 52);
inline constexpr QRgb kSpectrumLabels = qRgb(190, 200, 210);
inline constexpr QRgb kSpectrumCurve = qRgb(0, 230, 118);
inline constexpr QRgb kSpectrumPeak = qRgb(255, 152, 0);
inline constexpr QRgb kSpectrumFundamental = qRgb(0, 200, 255);
inline constexpr QRgb kSpectrumHarmonic = qRgb(255, 235, 59);

// The plot's scale: where a frequency and a level land in the plot area.
class SpectrumScale {
 public:
  static constexpr double kLowHz = 20.0;
  static constexpr double kTopDb = 0.0;
  static constexpr double kBottomDb = -160.0;

  SpectrumScale(const QRectF& plot, double nyquistHz);
  double X(double hz) const;
  double Hz(double x) const;
  double Y(double db) const;
  const QRectF& Plot() const { return m_plot; }
  double HighHz() const { return m_highHz; }

 private:
  QRectF m_plot;
  double m_highHz;
  double m_logLow;
  double m_logSpan;
};

// Draws spectra into images; keeps the grid of the last size and the
// curves' points, so that frame after frame allocates nothing.
class SpectrumPainter {
 public:
  // Draws `frame` with `painter` over a picture `size` logical pixels large,
  // `ratio` device pixels to each, the labels in `font`.
  void Draw(const vexlo::audio::SpectrumFrame& frame, QPainter& painter, const QSizeF& size, qreal ratio,
            const QFont& font);
  // The same over the whole of `image` (its device pixel ratio taken into account).
  void Draw(const vexlo::audio::SpectrumFrame& frame, QImage& image, const QFont& font);
  // Where the last frame's plot area lay, in the image's logical pixels.
  const SpectrumScale& Scale() const { return m_scale; }

 private:
  void DrawGrid(const QSizeF& size, qreal ratio, const QFont& font, double nyquistHz);
  // One point per pixel column of the plot for the bins `dbfs`.
  void Curve(const std::vector<double>& dbfs, double binHz, std::vector<QPointF>& points) const;

  QImage m_grid;  // background, grid and labels of the last size
  QSizeF m_gridSize;
  double m_gridNyquist = 0.0;
  QFont m_gridFont;
  SpectrumScale m_scale{QRectF(), 24000.0};
  std::vector<QPointF> m_curve;
  std::vector<QPointF> m_peak;
};

class SpectrumView : public QWidget {
  Q_OBJECT

 public:
  explicit SpectrumView(QWidget* parent = nullptr);

  // The frame to draw, owned by the window's logic; null draws the grid alone.
  void SetFrame(const vexlo::audio::SpectrumFrame* frame);
  const SpectrumScale& Scale() const { return m_painter.Scale(); }
  QSize sizeHint() const override { return {720, 320}; }
  QSize minimumSizeHint() const override { return {320, 160}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const vexlo::audio::SpectrumFrame* m_frame = nullptr;
  SpectrumPainter m_painter;
};
