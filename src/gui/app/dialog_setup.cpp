#include "gui/app/dialog_setup.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QtMath>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include "gui/app/qt_convert.h"

namespace vexlo::gui {

void ClearDefaultButtons(QWidget& window) {
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
}

void SetUpInfoBox(QLabel& info, int columns, int lines) {
  info.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // A result line broken in two reads as two results, and trace columns
  // lose their places: the label is as large as its text, never wrapped.
  info.setWordWrap(false);
  // Text is laid out in fractions of a pixel; a box rounded down would
  // scroll a line of exactly `columns` characters.
  const QFontMetricsF metrics(info.font());

  // The box takes the label's place in the form and keeps its size, so the
  // window never jumps; a text larger than the box scrolls.
  auto* box = new QScrollArea(info.parentWidget());
  box->setObjectName(info.objectName() + QStringLiteral("Box"));
  box->setFrameShape(QFrame::NoFrame);
  box->setWidgetResizable(true);
  box->setFixedSize(qCeil(metrics.horizontalAdvance(QString(columns, u'0'))), qCeil(metrics.lineSpacing() * lines));
  if (QLayout* form = info.parentWidget() != nullptr ? info.parentWidget()->layout() : nullptr) {
    delete form->replaceWidget(&info, box);
  }
  box->setWidget(&info);
  // The group box shows through, as it did behind the bare label.
  box->viewport()->setAutoFillBackground(false);
  info.setAutoFillBackground(false);
}

std::optional<std::filesystem::path> ChooseFile(QWidget& parent, FileChoice kind, const char* filter,
                                                const char* defaultSuffix) {
  QFileDialog chooser(&parent, QString(), QString(), ToQt(filter));
  if (kind == FileChoice::kSave) {
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setOption(QFileDialog::DontConfirmOverwrite, false);
  } else {
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
  }
  if (defaultSuffix != nullptr) chooser.setDefaultSuffix(ToQt(defaultSuffix));
  if (chooser.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = chooser.selectedFiles();
  if (chosen.isEmpty() || chosen.constFirst().isEmpty()) return std::nullopt;
  return ToPath(QDir::toNativeSeparators(chosen.constFirst()));
}

}  // namespace vexlo::gui
