/*
 * Turns a trace's samples into a polyline on an off-screen image and copies that to the widget. A
 * redraw request from the trace only schedules a paint, and the paint reads the trace as it stands
 * by then, so several requests can share one frame.
 */
#include "gui/audio/list_box_osc.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>

using vexlo::audio::OscTrace;
using vexlo::audio::TraceGeometry;

void DrawOscTrace(const OscTrace& trace, QImage& image, std::vector<QPoint>& points) {
  const int w = image.width();
  const int h = image.height();
  const TraceGeometry g(w, h, trace.Points(), trace.FullScale());
  const auto shown = trace.Displayed();
  points.resize(shown.size());
  for (std::size_t k = 0; k < shown.size(); ++k) {
    points[k] = QPoint(g.X(static_cast<std::int32_t>(k)), g.Y(shown[k]));
  }

  QPainter painter(&image);
  painter.fillRect(0, 0, w, h, QColor(kOscBackground));
  const int yRef = g.Y(trace.ReferenceLevel());
  painter.setPen(QPen(QColor(kOscReference), 1));
  // Drawn before the trace, so the trace stays on top where they cross.
  painter.drawLine(0, yRef, w, yRef);
  painter.setPen(QPen(QColor(kOscTrace), 1));
  painter.drawPolyline(points.data(), static_cast<int>(points.size()));
}

ListBoxOsc::ListBoxOsc(QWidget* parent) : QWidget(parent) {
  // Every paint covers the whole widget, so erasing first would only flicker.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_osc.SetRedrawRequest([this] { update(); });
}

void ListBoxOsc::paintEvent(QPaintEvent*) {
  // An image with a zero side is null and cannot be painted on.
  if (width() <= 0 || height() <= 0) return;
  if (m_frame.size() != size()) m_frame = QImage(size(), QImage::Format_RGB32);
  DrawOscTrace(m_osc, m_frame, m_points);
  QPainter(this).drawImage(0, 0, m_frame);
}
