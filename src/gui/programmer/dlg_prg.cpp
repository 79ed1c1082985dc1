#include "gui/programmer/dlg_prg.h"

#include <QMessageBox>
#include <QStringList>

#include "gui/app/app_icon.h"
#include "gui/app/dialog_setup.h"
#include "gui/app/qt_convert.h"
#include "core/programmer/hex_image.h"
#include "ui_dlg_prg.h"

namespace prg = vexlo::programmer;

namespace {

using vexlo::gui::ToPath;
using vexlo::gui::ToQt;

constexpr int kInfoColumns = 40;  // "Fuses set to: Low=DE High=DD Ext=FF" with room to spare
constexpr int kInfoLines = 7;     // a programming run reports six lines

}  // namespace

dlgPrg::dlgPrg(vexlo::app::ControlPanel& owner, vexlo::sdk::TwHandle deviceHandle, std::int32_t deviceIndex,
               QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::dlgPrg>()), m_panel(owner, deviceHandle, deviceIndex, *this) {
  m_ui->setupUi(this);
  // A modal frame with a close box and no minimise box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8(prg::kCaption));
  setWindowIcon(vexlo::gui::AppIcon());

  // The same fixed font as the main panel's info box; the box keeps its size
  // so that the window does not jump while a run reports.
  vexlo::gui::SetUpInfoBox(*m_ui->infoText, kInfoColumns, kInfoLines);

  vexlo::gui::ClearDefaultButtons(*this);

  // The handlers' results are already in the info box.
  connect(m_ui->fileSelect, &QPushButton::clicked, this, [this] { m_panel.OnFileSelect(); });
  connect(m_ui->fileCompare, &QPushButton::clicked, this, [this] { (void)m_panel.OnFileCompare(); });
  connect(m_ui->progMcu, &QPushButton::clicked, this, [this] { (void)m_panel.OnProgram(); });
  connect(m_ui->cancel, &QPushButton::clicked, this, &dlgPrg::reject);
}

dlgPrg::~dlgPrg() = default;

bool dlgPrg::Start() { return m_panel.OnInitDialog(); }

// The logic's fields to the controls in binding order. The buttons and the
// progress bar are bound as controls: they have no value to push.
void dlgPrg::WriteFields() {
  const auto& f = m_panel.Fields();
  m_ui->infoText->setText(ToQt(f.info));
  const QString path = ToQt(f.filePath);
  m_ui->filePath->setText(path);
  m_ui->filePath->setToolTip(path);  // a long path is cut off in the box
  m_ui->fileLoadOk->setChecked(m_panel.Hex().loaded);
  m_ui->pgmOk->setChecked(m_panel.ProgModeOk());
  // Compare and programming hold the UI thread; paint now or not at all.
  repaint();
}

void dlgPrg::ShowMessage(const std::string& text) {
  // Before the dialog shows (a failed start) the box sits over the main panel.
  QWidget* over = isVisible() ? this : parentWidget();
  QMessageBox box(QMessageBox::Warning, windowTitle(), ToQt(text), QMessageBox::Ok, over);
  box.exec();
}

bool dlgPrg::Confirm(const std::string& question) {
  QMessageBox box(QMessageBox::Warning, windowTitle(), ToQt(question), QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

std::optional<std::filesystem::path> dlgPrg::ChooseHexFile() {
  return vexlo::gui::ChooseFile(*this, vexlo::gui::FileChoice::kOpenExisting, prg::kHexFilter, "hex");
}

void dlgPrg::SetFileButtonsEnabled(bool enabled) {
  m_ui->fileCompare->setEnabled(enabled);
  m_ui->progMcu->setEnabled(enabled);
}

void dlgPrg::SetProgressRange(std::int32_t maximum) { m_ui->progress->setRange(0, maximum); }

void dlgPrg::SetProgress(std::int32_t position) {
  m_ui->progress->setValue(position);
  m_ui->progress->repaint();
}

void dlgPrg::EndDialog() {
  if (m_ending) return;
  m_ending = true;
  QDialog::reject();
  m_ending = false;
}

void dlgPrg::accept() {}

void dlgPrg::reject() {
  // Ending the dialog must not come back here for a second release.
  if (m_ending) return;
  m_panel.OnCancel();
}
