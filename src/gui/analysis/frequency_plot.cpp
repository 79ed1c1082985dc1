/*
 * Draws a spectrum as a curve over a logarithmic frequency axis and a linear dB axis.
 * SpectrumScale converts between figures and positions; DrawGrid sets that scale and renders the
 * grid and labels into an image, which Draw reuses until size, pixel ratio, font or Nyquist
 * frequency change. Over it Draw lays the peak curve, the live curve, the markers and the key,
 * each placed by the same scale, so the grid has to be brought up to date first. SpectrumView only
 * holds a pointer to a frame and passes it to its painter at each paint.
 */
#include "gui/analysis/frequency_plot.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <array>
#include <cmath>

using vexlo::audio::SpectrumFrame;
using vexlo::audio::SpectrumMarker;

namespace {

// Decades and their halves get a labelled line; the other whole multiples
// of a decade a faint one.
constexpr std::array<double, 10> kLabelledHz = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
constexpr double kDbStep = 20.0;

// Thousands are shortened: 500 stays "500", 2000 becomes "2k".
QString HzLabel(double hz) {
  return hz >= 1000 ? QStringLiteral("%1k").arg(hz / 1000) : QString::number(hz);
}

}  // namespace

// The upper end is at least twice the lower, so the logarithmic span is never zero or negative and
// X can divide by it. Members are initialised in the order of their declaration, so m_highHz and
// m_logLow have to be declared before m_logSpan.
SpectrumScale::SpectrumScale(const QRectF& plot, double nyquistHz)
    : m_plot(plot),
      m_highHz(std::max(nyquistHz, kLowHz * 2)),
      m_logLow(std::log10(kLowHz)),
      m_logSpan(std::log10(m_highHz) - m_logLow) {}

double SpectrumScale::X(double hz) const {
  // The lower bound keeps the logarithm finite at 0 Hz. The result is not held to the plot: a
  // frequency below kLowHz lands left of it, and callers filter or clip.
  return m_plot.left() + (std::log10(std::max(hz, 1e-3)) - m_logLow) / m_logSpan * m_plot.width();
}

// The inverse of X, used by Curve to find which frequencies a pixel column covers.
double SpectrumScale::Hz(double x) const {
  return std::pow(10.0, m_logLow + (x - m_plot.left()) / m_plot.width() * m_logSpan);
}

double SpectrumScale::Y(double db) const {
  // Levels off the scale are drawn on its edge, so a very quiet bin runs along the bottom instead
  // of leaving the plot.
  const double clamped = std::clamp(db, kBottomDb, kTopDb);
  return m_plot.top() + (kTopDb - clamped) / (kTopDb - kBottomDb) * m_plot.height();
}

void SpectrumPainter::DrawGrid(const QSizeF& size, qreal ratio, const QFont& font, double nyquistHz) {
  const QFontMetricsF metrics(font);
  const double gap = metrics.averageCharWidth();
  // Room for "-160" and the axis title left, a line of labels below.
  const double left = metrics.horizontalAdvance(QStringLiteral("-160")) + 2 * gap;
  const double bottom = metrics.lineSpacing() * 2 + gap;
  // Room above for the mark and label of a tone at full scale.
  const double top = metrics.lineSpacing() * 2.5 + gap;
  const double right = metrics.horizontalAdvance(QStringLiteral("20k")) / 2 + gap;
  // Held to one pixel at least, because the scale divides by the width and a small widget may
  // leave no room after the margins.
  const QRectF plot(left, top, std::max(size.width() - left - right, 1.0), std::max(size.height() - top - bottom, 1.0));
  m_scale = SpectrumScale(plot, nyquistHz);

  // The image is in device pixels while drawing stays in logical units: 400 by 300 at a ratio of
  // 1.5 gives 600 by 450 pixels, so lines and text are sharp on scaled screens.
  m_grid = QImage((size * ratio).toSize(), QImage::Format_RGB32);
  m_grid.setDevicePixelRatio(ratio);
  m_grid.fill(QColor(kSpectrumBackground));
  QPainter p(&m_grid);
  p.setFont(font);

  // Minor lines at every whole multiple of a decade.
  p.setPen(QPen(QColor(kSpectrumMinorGrid), 0));
  for (double decade = 10; decade < nyquistHz; decade *= 10) {
    for (int m = 1; m < 10; ++m) {
      const double hz = decade * m;
      if (hz < SpectrumScale::kLowHz || hz > m_scale.HighHz()) continue;
      const double x = m_scale.X(hz);
      p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
  }
  // Drawn after the faint lines, so where both fall on one frequency, such as 50 Hz, the stronger
  // line covers the other.
  p.setPen(QPen(QColor(kSpectrumGrid), 0));
  for (double db = SpectrumScale::kTopDb; db >= SpectrumScale::kBottomDb; db -= kDbStep) {
    const double y = m_scale.Y(db);
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
  }
  for (const double hz : kLabelledHz) {
    if (hz > m_scale.HighHz()) continue;
    const double x = m_scale.X(hz);
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
  }
  p.drawRect(plot);

  p.setPen(QColor(kSpectrumLabels));
  const double lineHeight = metrics.lineSpacing();
  for (double db = SpectrumScale::kTopDb; db >= SpectrumScale::kBottomDb; db -= kDbStep) {
    const QRectF box(0, m_scale.Y(db) - lineHeight / 2, left - gap, lineHeight);
    p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(db));
  }
  for (const double hz : kLabelledHz) {
    if (hz > m_scale.HighHz()) continue;
    // Centred on its line and wider than the label needs, so the text is not cut off.
    const QRectF box(m_scale.X(hz) - left, plot.bottom() + gap / 2, 2 * left, lineHeight);
    p.drawText(box, Qt::AlignHCenter | Qt::AlignTop, HzLabel(hz));
  }
  p.drawText(QRectF(plot.left(), plot.bottom() + lineHeight + gap / 2, plot.width(), lineHeight),
             Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Frequency [Hz]"));
  p.drawText(QRectF(plot.left() + gap, plot.top() + gap / 2, plot.width(), lineHeight), Qt::AlignLeft | Qt::AlignTop,
             QStringLiteral("dBFS"));

  // With the ratio stored in the image itself, these are what Draw compares to see whether the
  // grid still fits.
  m_gridSize = size;
  m_gridNyquist = nyquistHz;
  m_gridFont = font;
}

// Makes one point per pixel column, so the cost of drawing follows the plot's width and not the
// number of bins. Where a column covers several bins it takes the loudest, so a narrow tone does
// not vanish between pixels.
void SpectrumPainter::Curve(const std::vector<double>& dbfs, double binHz, std::vector<QPointF>& points) const {
  // Clearing keeps the memory, so repeated paints reuse the same buffer.
  points.clear();
  if (dbfs.empty() || binHz <= 0) return;
  const QRectF& plot = m_scale.Plot();
  const auto last = static_cast<std::ptrdiff_t>(dbfs.size()) - 1;
  const int columns = static_cast<int>(std::floor(plot.width()));
  double f0 = m_scale.Hz(plot.left());
  for (int c = 0; c < columns; ++c) {
    const double x = plot.left() + c;
    const double f1 = m_scale.Hz(x + 1);
    // The bins under the column; a column narrower than a bin reads the
    // two bins around its middle, in between.
    const auto k0 = static_cast<std::ptrdiff_t>(std::ceil(f0 / binHz));
    if (k0 > last) break;  // beyond the last bin, one short of Nyquist
    const auto k1 = std::min(static_cast<std::ptrdiff_t>(std::floor(f1 / binHz)), last);
    double db = 0.0;
    if (k0 <= k1) {
      db = *std::max_element(dbfs.begin() + k0, dbfs.begin() + k1 + 1);
    } else {
      // For 101 to 104 Hz this is 10.25, so the level is three quarters of bin 10 and one quarter
      // of bin 11. Both indexes are held to the last bin.
      const double k = std::min(0.5 * (f0 + f1) / binHz, static_cast<double>(last));
      const auto below = static_cast<std::ptrdiff_t>(std::floor(k));
      const auto above = std::min(below + 1, last);
      const double t = k - static_cast<double>(below);
      db = dbfs[below] * (1 - t) + dbfs[above] * t;
    }
    points.emplace_back(x + 0.5, m_scale.Y(db));
    // One column's right edge is the next one's left, which saves a second power per column.
    f0 = f1;
  }
}

void SpectrumPainter::Draw(const SpectrumFrame& frame, QImage& image, const QFont& font) {
  QPainter p(&image);
  // The size goes in logical units, the ratio separately, as DrawGrid expects them.
  Draw(frame, p, image.deviceIndependentSize(), image.devicePixelRatio(), font);
}

void SpectrumPainter::Draw(const SpectrumFrame& frame, QPainter& p, const QSizeF& size, qreal ratio,
                           const QFont& font) {
  // Without a sample rate the axis is drawn for 24 kHz, so an empty plot still shows a grid.
  const double nyquist = frame.sampleRate > 0 ? frame.sampleRate / 2 : 24000.0;
  if (m_gridSize != size || m_grid.devicePixelRatio() != ratio || m_gridNyquist != nyquist || m_gridFont != font) {
    DrawGrid(size, ratio, font, nyquist);
  }
  p.save();
  p.drawImage(QPointF(0, 0), m_grid);
  // Returns with the grid alone, before the division by fftSize below.
  if (frame.dbfs.empty()) {
    p.restore();
    return;
  }

  const double binHz = frame.sampleRate / static_cast<double>(frame.fftSize);
  p.setClipRect(m_scale.Plot());
  p.setRenderHint(QPainter::Antialiasing, true);
  // Cosmetic pens (widths in device pixels, so scaled here by hand): the
  // raster engine draws them directly, several times faster than widths it
  // must stroke as outlines.
  const auto curvePen = [ratio](QRgb colour, qreal width) {
    QPen pen(QColor(colour), width * ratio);
    pen.setCosmetic(true);
    return pen;
  };
  // Drawn before the live curve, which therefore stays visible where the two coincide.
  if (!frame.peakDbfs.empty()) {
    Curve(frame.peakDbfs, binHz, m_peak);
    p.setPen(curvePen(kSpectrumPeak, 1.0));
    p.drawPolyline(m_peak.data(), static_cast<int>(m_peak.size()));
  }
  Curve(frame.dbfs, binHz, m_curve);
  p.setPen(curvePen(kSpectrumCurve, 1.0));
  p.drawPolyline(m_curve.data(), static_cast<int>(m_curve.size()));

  // A triangle pointing down at each marked peak, its order above it; a
  // peak near full scale has its mark above the plot.
  p.setClipping(false);
  const QFontMetricsF metrics(font);
  const double mark = metrics.averageCharWidth() * 0.9;
  p.setFont(font);
  for (const SpectrumMarker& m : frame.markers) {
    // Marks off the scale are left out; Y would otherwise clamp a quiet one to the bottom line,
    // where no such level was found.
    if (m.frequencyHz < SpectrumScale::kLowHz || m.frequencyHz > m_scale.HighHz() ||
        m.dbfs < SpectrumScale::kBottomDb) {
      continue;
    }
    const QColor colour(m.order == 1 ? kSpectrumFundamental : kSpectrumHarmonic);
    // The tip ends a little above the peak, so the triangle does not cover the curve.
    const QPointF tip(m_scale.X(m.frequencyHz), m_scale.Y(m.dbfs) - mark * 0.5);
    QPainterPath triangle;
    triangle.moveTo(tip);
    triangle.lineTo(tip + QPointF(-mark, -1.6 * mark));
    triangle.lineTo(tip + QPointF(mark, -1.6 * mark));
    triangle.closeSubpath();
    p.fillPath(triangle, colour);
    p.setPen(colour);
    const QString label = m.order == 1 ? QStringLiteral("F") : QString::number(m.order);
    p.drawText(QRectF(tip.x() - 3 * mark, tip.y() - 1.6 * mark - metrics.lineSpacing(), 6 * mark, metrics.lineSpacing()),
               Qt::AlignHCenter | Qt::AlignBottom, label);
  }

  // What the two curves are.
  const double line = metrics.lineSpacing();
  const QRectF& plot = m_scale.Plot();
  const double keyWidth = metrics.horizontalAdvance(QStringLiteral("peak hold")) + 4 * line;
  double y = plot.top() + line * 0.5;
  const double x = plot.right() - keyWidth;
  // Each call moves y down a line through the captured reference, so the entries stack in the
  // order of the calls.
  const auto key = [&](QRgb colour, const QString& name) {
    p.setPen(QPen(QColor(colour), 2));
    p.drawLine(QPointF(x, y + line / 2), QPointF(x + 2 * line, y + line / 2));
    p.setPen(QColor(kSpectrumLabels));
    p.drawText(QRectF(x + 2.5 * line, y, keyWidth, line), Qt::AlignLeft | Qt::AlignVCenter, name);
    y += line;
  };
  key(kSpectrumCurve, QStringLiteral("live"));
  if (!frame.peakDbfs.empty()) key(kSpectrumPeak, QStringLiteral("peak hold"));
  // Gives the caller's painter back its own clip, pen, font and render hints.
  p.restore();
}

SpectrumView::SpectrumView(QWidget* parent) : QWidget(parent) {
  // Every paint covers the whole widget, so erasing first would only flicker.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Only the address is kept, so the frame must live as long as the view may paint it. Changes
// inside the same frame need an update() to show; a null pointer is allowed and leads to the empty
// frame in paintEvent.
void SpectrumView::SetFrame(const SpectrumFrame* frame) {
  m_frame = frame;
  update();
}

// Straight onto the widget: the window's backing store is the off-screen
// picture already.
void SpectrumView::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  static const SpectrumFrame kEmpty;
  QPainter p(this);
  // The ratio is read at each paint, so moving the window to a screen with another scaling redraws
  // the grid.
  m_painter.Draw(m_frame != nullptr ? *m_frame : kEmpty, p, QSizeF(size()), devicePixelRatioF(), font());
}
