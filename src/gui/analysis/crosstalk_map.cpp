/*
 * Lays out, paints and steers a square grid of readings. Geometry works out the cell size and
 * origin from the font and the widget's size whenever asked, and painting, CellRect and CellAt
 * take their positions from it, so the cell drawn and the cell hit agree. Mouse, tooltip, focus
 * and arrow keys go through SetCurrentCell, which checks the cell, asks for a repaint and emits
 * its text. SetMatrix replaces the figures and drops a current cell that no longer fits, because
 * CurrentText indexes the channel list without a check of its own.
 */
#include "gui/analysis/crosstalk_map.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>

#include "core/audio/analysis_window.h"
#include "gui/app/qt_convert.h"

namespace {

// A perceptual ramp from dark blue-violet through teal to yellow: equal
// steps in dB look like equal steps in colour, and it reads in grey too.
constexpr std::array<QRgb, 5> kRamp = {qRgb(68, 1, 84), qRgb(59, 82, 139), qRgb(33, 145, 140), qRgb(94, 201, 98),
                                       qRgb(253, 231, 37)};
constexpr QRgb kNoFigure = qRgb(128, 128, 128);
// Below the floor: hatched, lighter than a cell without a figure.
constexpr QRgb kBelowFloor = qRgb(205, 205, 205);
constexpr QRgb kBelowFloorHatch = qRgb(150, 150, 150);
// The scale spans 100 dB, so this step gives five figures: -50, -75, -100, -125 and -150.
constexpr double kLegendStepDb = 25.0;

}  // namespace

CrosstalkMap::CrosstalkMap(QWidget* parent) : QWidget(parent) {
  // Without tracking, move events come only while a button is held, and the current cell would not
  // follow a hovering mouse.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize CrosstalkMap::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(QStringLiteral("-000")) * 14, metrics.height() * 14};
}

QSize CrosstalkMap::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(QStringLiteral("-000")) * 8, metrics.height() * 8};
}

// Blends linearly between the two ramp colours around the figure. For -110 dB, t is 0.4 * 4 = 1.6,
// so the colour lies 0.6 of the way from kRamp[1] to kRamp[2]. Figures outside the scale take the
// colour at its nearer end.
QColor CrosstalkMap::ColourOf(double db) {
  const double t = std::clamp((db - kQuietDb) / (kLoudDb - kQuietDb), 0.0, 1.0) * (kRamp.size() - 1);
  // At kLoudDb t is 4, which would make i + 1 run past the ramp; holding i at 3 gives f = 1,
  // exactly the last colour.
  const auto i = std::min(static_cast<std::size_t>(t), kRamp.size() - 2);
  const double f = t - static_cast<double>(i);
  const QColor a(kRamp[i]);
  const QColor b(kRamp[i + 1]);
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * f),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * f),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * f));
}

void CrosstalkMap::SetMatrix(const std::vector<std::uint32_t>& channels,
                             const std::vector<std::vector<std::optional<vexlo::analysis::Reading>>>& db) {
  m_channels = channels;
  m_db = db;
  // The cell is kept across new figures while it still exists. The reset has to come before the
  // emit below, since CurrentText would otherwise read past the channel list.
  if (m_current && (m_current->first >= Count() || m_current->second >= Count())) m_current.reset();
  update();
  // Sent even when the cell did not move, because its figure may have changed; the text is empty
  // if the cell was dropped.
  emit currentCellChanged(CurrentText());
}

CrosstalkMap::Layout CrosstalkMap::Geometry() const {
  const QFontMetricsF metrics(font());
  const double line = metrics.lineSpacing();
  const double header = metrics.horizontalAdvance(QStringLiteral("00")) + line;  // channel numbers and a title
  const double legendWidth = line + metrics.horizontalAdvance(QStringLiteral("-150")) + line;
  // An empty matrix is laid out as one cell, so nothing here divides by zero.
  const int n = std::max(Count(), 1);
  Layout l;
  // Cells are square, so the tighter of width and height decides. The floor of one pixel keeps the
  // size positive in a tiny widget, where the room left goes negative, and CellAt divides by it.
  l.cell = std::max(std::min((width() - header - legendWidth - line) / n, (height() - header - line) / n), 1.0);
  l.left = header;
  l.top = header;
  l.legend = QRectF(l.left + n * l.cell + line, l.top, line * 0.8, n * l.cell);
  return l;
}

QRect CrosstalkMap::CellRect(int row, int column) const {
  if (row < 0 || column < 0 || row >= Count() || column >= Count()) return {};
  const Layout l = Geometry();
  // Rounded outwards to whole pixels, so the rectangle covers the cell completely and may share a
  // pixel row or column with its neighbour.
  return QRectF(l.left + column * l.cell, l.top + row * l.cell, l.cell, l.cell).toAlignedRect();
}

std::optional<std::pair<int, int>> CrosstalkMap::CellAt(const QPoint& point) const {
  if (Count() == 0) return std::nullopt;
  const Layout l = Geometry();
  const double x = (point.x() - l.left) / l.cell;
  const double y = (point.y() - l.top) / l.cell;
  // Tested before the casts: they truncate towards zero, so a point half a cell left of the map
  // (-0.5) would otherwise count as column 0.
  if (x < 0 || y < 0 || x >= Count() || y >= Count()) return std::nullopt;
  // Row first, then column, the order used for every cell pair here, so y comes before x.
  return std::pair(static_cast<int>(y), static_cast<int>(x));
}

// A cell outside the matrix is ignored and the old one stays; an empty value passes the check and
// clears the current cell.
void CrosstalkMap::SetCurrentCell(std::optional<std::pair<int, int>> cell) {
  if (cell && (cell->first < 0 || cell->second < 0 || cell->first >= Count() || cell->second >= Count())) return;
  // Mouse moves within one cell end here, without a repaint or a signal for each.
  if (cell == m_current) return;
  m_current = cell;
  update();
  emit currentCellChanged(CurrentText());
}

QString CrosstalkMap::CurrentText() const {
  if (!m_current) return {};
  const auto [row, column] = *m_current;
  std::optional<vexlo::analysis::Reading> db;
  // The figures may have fewer rows or columns than there are channels; a cell they do not reach
  // is passed on as one without a reading.
  if (static_cast<std::size_t>(row) < m_db.size() && static_cast<std::size_t>(column) < m_db[row].size()) {
    db = m_db[row][column];
  }
  return vexlo::gui::ToQt(vexlo::audio::CrosstalkCellText(m_channels[row], m_channels[column], db));
}

bool CrosstalkMap::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const auto cell = CellAt(help->pos());
    if (cell) {
      // Made current first, because CurrentText below describes the current cell, not the one
      // under the tip. The rectangle given to showText makes Qt hide the tip once the mouse leaves
      // the cell.
      SetCurrentCell(cell);
      QToolTip::showText(help->globalPos(), CurrentText(), this, CellRect(cell->first, cell->second));
    } else {
      QToolTip::hideText();
      e->ignore();
    }
    return true;
  }
  return QWidget::event(e);
}

void CrosstalkMap::mouseMoveEvent(QMouseEvent* e) {
  // Off the cells nothing is set, so the last cell stays current when the mouse moves on to the
  // legend or leaves.
  if (const auto cell = CellAt(e->position().toPoint())) SetCurrentCell(cell);
  QWidget::mouseMoveEvent(e);
}

void CrosstalkMap::focusInEvent(QFocusEvent* e) {
  // Reached by the keyboard: start at the first cell off the diagonal.
  if (!m_current && Count() > 1) SetCurrentCell(std::pair(0, 1));
  // The outline's colour depends on the focus, so a repaint is needed even when the cell stays the
  // same.
  update();
  QWidget::focusInEvent(e);
}

void CrosstalkMap::keyPressEvent(QKeyEvent* e) {
  if (Count() == 0) {
    QWidget::keyPressEvent(e);
    return;
  }
  // With no current cell the keys count from the top left corner: Right then selects row 0, column
  // 1. At an edge a move is held back, and SetCurrentCell ignores the unchanged cell.
  auto [row, column] = m_current.value_or(std::pair(0, 0));
  switch (e->key()) {
    case Qt::Key_Left: column = std::max(column - 1, 0); break;
    case Qt::Key_Right: column = std::min(column + 1, Count() - 1); break;
    case Qt::Key_Up: row = std::max(row - 1, 0); break;
    case Qt::Key_Down: row = std::min(row + 1, Count() - 1); break;
    // Other keys go to the base class, which leaves them for the parent, so Escape still reaches
    // the dialog.
    default: QWidget::keyPressEvent(e); return;
  }
  SetCurrentCell(std::pair(row, column));
}

void CrosstalkMap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  const QFontMetricsF metrics(font());
  const double line = metrics.lineSpacing();
  const Layout l = Geometry();
  const int n = Count();
  p.setPen(palette().color(QPalette::WindowText));

  if (n == 0) {
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Measure all channels to see their crosstalk"));
    return;
  }

  // Channel numbers: rows are the sources, columns where they are found.
  for (int i = 0; i < n; ++i) {
    const QString number = QString::number(m_channels[i]);
    p.drawText(QRectF(l.left + i * l.cell, l.top - line, l.cell, line), Qt::AlignCenter, number);
    p.drawText(QRectF(l.left - line * 1.5, l.top + i * l.cell, line * 1.4, l.cell), Qt::AlignRight | Qt::AlignVCenter,
               number);
  }
  p.drawText(QRectF(l.left, 0, n * l.cell, line), Qt::AlignCenter, QStringLiteral("found in channel"));
  p.save();
  // With the origin at the middle of the rows and the axes turned, x runs up the widget and y to
  // the right. The rectangle below therefore becomes an upright strip one line wide at the left
  // edge, centred on the rows.
  p.translate(0, l.top + n * l.cell / 2);
  p.rotate(-90);
  p.drawText(QRectF(-n * l.cell / 2, 0, n * l.cell, line), Qt::AlignCenter, QStringLiteral("tone of channel"));
  p.restore();

  // The cells, with their figure where it fits, a little smaller than the labels.
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  const QFontMetricsF smallMetrics(small);
  // Decided once for the whole map from a wide sample figure, so either all cells carry text or
  // none do.
  const bool numbers =
      smallMetrics.horizontalAdvance(QStringLiteral("<-000")) < l.cell * 0.95 && smallMetrics.height() < l.cell;
  p.setFont(small);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const QRectF cell(l.left + c * l.cell, l.top + r * l.cell, l.cell, l.cell);
      std::optional<vexlo::analysis::Reading> db;
      if (static_cast<std::size_t>(r) < m_db.size() && static_cast<std::size_t>(c) < m_db[r].size()) db = m_db[r][c];
      // A reading that exists but was not measured holds the floor as its value: it is hatched and
      // written with "<". A cell with no reading at all gets a dash.
      const bool below = db && !db->Measured();
      const QColor colour = !db ? QColor(kNoFigure) : below ? QColor(kBelowFloor) : ColourOf(db->value);
      p.fillRect(cell, colour);
      if (below) p.fillRect(cell, QBrush(QColor(kBelowFloorHatch), Qt::BDiagPattern));
      if (numbers) {
        // Text contrasts with its ground: the grey without a figure has a lightness of about 0.50
        // and gets white, the yellow end about 0.57 and gets black.
        p.setPen(colour.lightnessF() > 0.55 ? Qt::black : Qt::white);
        const QString figure = QString::number(db ? db->value : 0.0, 'f', 0);
        p.drawText(cell, Qt::AlignCenter, !db ? QStringLiteral("-") : below ? QStringLiteral("<") + figure : figure);
      }
    }
  }
  p.setFont(font());
  // The grid between the cells, and the current cell outlined.
  p.setPen(QPen(palette().color(QPalette::Window), 1));
  for (int i = 0; i <= n; ++i) {
    p.drawLine(QPointF(l.left + i * l.cell, l.top), QPointF(l.left + i * l.cell, l.top + n * l.cell));
    p.drawLine(QPointF(l.left, l.top + i * l.cell), QPointF(l.left + n * l.cell, l.top + i * l.cell));
  }
  if (m_current) {
    const QRectF cell(l.left + m_current->second * l.cell, l.top + m_current->first * l.cell, l.cell, l.cell);
    p.setPen(QPen(hasFocus() ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText), 3));
    // Moved in by half the pen's width of 3, so the outline stays inside its cell.
    p.drawRect(cell.adjusted(1.5, 1.5, -1.5, -1.5));
  }

  // The legend: the scale as a bar, loud at the top, with its figures in dB.
  QLinearGradient gradient(l.legend.topLeft(), l.legend.bottomLeft());
  for (std::size_t i = 0; i < kRamp.size(); ++i) {
    // The ramp runs from quiet to loud but the gradient from top to bottom, so the stops are
    // reversed: i = 0 lands at 1.0, the bottom, and i = 4 at 0.0.
    gradient.setColorAt(1.0 - static_cast<double>(i) / (kRamp.size() - 1), QColor(kRamp[i]));
  }
  p.fillRect(l.legend, gradient);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawRect(l.legend);
  for (double db = kLoudDb; db >= kQuietDb; db -= kLegendStepDb) {
    // Linear like the colours, so each tick meets its own shade: -75 dB lies a quarter of the way
    // down the bar.
    const double y = l.legend.top() + (kLoudDb - db) / (kLoudDb - kQuietDb) * l.legend.height();
    p.drawLine(QPointF(l.legend.right(), y), QPointF(l.legend.right() + line * 0.3, y));
    p.drawText(QRectF(l.legend.right() + line * 0.4, y - line / 2, width(), line), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(db));
  }
  p.drawText(QRectF(l.legend.left() - line, 0, width(), line), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("dB"));
}
