#include "app/dialog_setup.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace vexlo::gui {

void ClearDefaultButtons(QWidget& window) {
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
}

void SetUpInfoBox(QLabel& info, int columns, int lines) {
  info.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  const QFontMetrics metrics(info.font());
  info.setFixedSize(metrics.horizontalAdvance(QString(columns, u'0')), metrics.lineSpacing() * lines);
  info.setWordWrap(true);
}

}  // namespace vexlo::gui
