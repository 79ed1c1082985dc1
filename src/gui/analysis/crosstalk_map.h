#pragma once
// The crosstalk matrix as a colour map: row i, column j is channel i's tone
// as found in channel j, in dB against channel i's level, coloured on a
// scale from kQuietDb (dark) to kLoudDb (bright) that a legend beside it
// explains. Cells without a figure (the diagonal, channels without a tone
// of their own) are grey; a leak below the floor the capture resolves is
// hatched grey, its floor in the cell ("<-104") and the tooltip. The cell under the mouse, or the one the arrow
// keys move to, is the current cell: outlined, its value in the tooltip and
// handed out through currentCellChanged.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/analysis/report.h"

class CrosstalkMap : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kQuietDb = -150.0;
  static constexpr double kLoudDb = -50.0;

  explicit CrosstalkMap(QWidget* parent = nullptr);

  // `channels` number the rows and columns; db[i][j] as above.
  void SetMatrix(const std::vector<std::uint32_t>& channels, const std::vector<std::vector<std::optional<vexlo::analysis::Reading>>>& db);

  // The colour of a figure on the map's scale.
  static QColor ColourOf(double db);
  // Where a cell lies; empty for a cell the map does not have.
  QRect CellRect(int row, int column) const;
  // The cell under a point, if any.
  std::optional<std::pair<int, int>> CellAt(const QPoint& point) const;
  std::optional<std::pair<int, int>> CurrentCell() const { return m_current; }
  void SetCurrentCell(std::optional<std::pair<int, int>> cell);
  // The current cell's text, as CrosstalkCellText gives it; empty when none.
  QString CurrentText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void currentCellChanged(const QString& text);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  struct Layout {
    double cell = 0;
    double left = 0;  // of the first column
    double top = 0;   // of the first row
    QRectF legend;    // the colour bar
  };
  Layout Geometry() const;
  int Count() const { return static_cast<int>(m_channels.size()); }

  std::vector<std::uint32_t> m_channels;
  std::vector<std::vector<std::optional<vexlo::analysis::Reading>>> m_db;
  std::optional<std::pair<int, int>> m_current;
};
