#include "gui/app/cvexlo_dlg.h"

#include <QAction>
#include <QKeySequence>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <optional>

#include "gui/app/about_dlg.h"
#include "gui/app/app_icon.h"
#include "gui/app/dialog_setup.h"
#include "core/app/panel_texts.h"
#include "gui/app/qt_convert.h"
#include "gui/audio/dlg_audio_eval.h"
#include "core/platform/clock.h"
#include "gui/programmer/dlg_prg.h"
#include "ui_cvexlo_dlg.h"

namespace text = vexlo::app::text;

namespace {

using vexlo::gui::FromQt;
using vexlo::gui::ToQt;

// Digits only, blanks around them allowed, and the value must fit 32 bits:
// the fields hold unsigned 32-bit members.
std::optional<std::uint32_t> ParseUnsignedDecimal(const QString& field) {
  const QString digits = field.trimmed();
  if (digits.isEmpty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const QChar c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c.unicode() - u'0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The longest start-up summary (64 boards, 16 devices, " GPIO init error")
// and "Tx: " with sixteen bytes.
constexpr int kInfoColumns = 62;
constexpr int kInfoLines = 8;

}  // namespace

CvexloDlg::CvexloDlg(vexlo::sdk::CaptureSdk& sdk, bool simulated, QWidget* parent)
    : CvexloDlg(sdk, std::string(simulated ? text::kSimulatedSuffix : ""), parent) {}

CvexloDlg::CvexloDlg(vexlo::sdk::CaptureSdk& sdk, const std::string& captionSuffix, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::CvexloDlg>()),
      m_panel(sdk, *this, vexlo::platform::CounterFrequency()) {
  m_ui->setupUi(this);
  // A fixed panel with a minimise box, like the bench tools it sits beside.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(ToQt(text::kCaption) + ToQt(captionSuffix));
  setWindowIcon(vexlo::gui::AppIcon());

  // The trace lines are columns of hex bytes; a fixed font keeps them lined
  // up. The box keeps its size whatever it shows: a longer result scrolls
  // rather than resizing the panel.
  vexlo::gui::SetUpInfoBox(*m_ui->infoText, kInfoColumns, kInfoLines);

  for (const char* state : text::kLedStates) {
    m_ui->ledGreen->addItem(ToQt(state));
    m_ui->ledRed->addItem(ToQt(state));
  }
  for (int channel = 0; channel < vexlo::app::kAttChannels; ++channel) {
    m_ui->attChannel->addItem(QString::number(channel));
  }

  vexlo::gui::ClearDefaultButtons(*this);

  auto* about = new QAction(ToQt(text::kAboutMenu), this);
  about->setShortcut(QKeySequence(Qt::Key_F1));
  about->setShortcutContext(Qt::WindowShortcut);
  connect(about, &QAction::triggered, this, &CvexloDlg::ShowAbout);
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  ConnectButtons();
  WriteFields();
}

CvexloDlg::~CvexloDlg() = default;

void CvexloDlg::ConnectButtons() {
  using vexlo::app::ControlPanel;
  // The handlers' results are already in the info box; the flags are for scripts.
  const auto forward = [this](QPushButton* button, auto handler) {
    connect(button, &QPushButton::clicked, this, [this, handler] { (void)(m_panel.*handler)(); });
  };
  forward(m_ui->resetMcu, &ControlPanel::OnResetMcu);
  forward(m_ui->setBrdMzn, &ControlPanel::OnSetBrdMzn);
  forward(m_ui->getAck, &ControlPanel::OnGetAck);
  forward(m_ui->stuckRst0, &ControlPanel::OnStuckRst0);
  forward(m_ui->spiStart, &ControlPanel::OnSpiStart);
  forward(m_ui->getMezSt, &ControlPanel::OnGetMezSt);
  forward(m_ui->testA1, &ControlPanel::OnTestA1);
  forward(m_ui->unlock89Button, &ControlPanel::OnUnLock89);
  forward(m_ui->getVer, &ControlPanel::OnGetVer);
  forward(m_ui->setAttSC, &ControlPanel::OnSetAttSC);
  forward(m_ui->sendCmd, &ControlPanel::OnSendCmd);
  forward(m_ui->audio, &ControlPanel::OnAudio);
  forward(m_ui->progMcu, &ControlPanel::OnProgMcu);
  // GetSts has no operation behind it.
  connect(m_ui->cancel, &QPushButton::clicked, this, &CvexloDlg::reject);
}

bool CvexloDlg::Start(int initialBoard) {
  m_cancelRequested = false;
  m_panel.OnInitDialog();
  if (m_cancelRequested) {
    reject();
    return false;
  }
  if (initialBoard >= 0 && static_cast<std::size_t>(initialBoard) < m_panel.Fields().boardSelector.size()) {
    m_panel.Fields().boardIndex = initialBoard;
    WriteFields();
  }
  return true;
}

bool CvexloDlg::ReadUnsigned(QLineEdit* field, std::uint32_t& member) {
  const std::optional<std::uint32_t> value = ParseUnsignedDecimal(field->text());
  if (!value) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), ToQt(text::kEnterPositiveInteger),
                    QMessageBox::Ok, this);
    box.exec();
    field->setFocus();
    field->selectAll();
    return false;
  }
  member = *value;
  return true;
}

void CvexloDlg::ReadFields() {
  auto& p = m_panel.Fields();
  p.info = FromQt(m_ui->infoText->text());
  p.ledGreen = m_ui->ledGreen->currentIndex();
  p.ledRed = m_ui->ledRed->currentIndex();
  p.boardIndex = m_ui->boardSelector->currentIndex();
  // A rejected number stops the read: it and everything bound after it
  // keep their values, and the handler goes on with those.
  if (!ReadUnsigned(m_ui->packetLen, p.packetLen)) return;
  p.mezPresent = m_ui->mezPresent->isChecked() ? 1 : 0;
  p.versionText = FromQt(m_ui->versionText->text());
  p.statusText = FromQt(m_ui->statusText->text());
  p.unlock89 = m_ui->unlock89Check->isChecked() ? 1 : 0;
  p.attChannel = m_ui->attChannel->currentIndex();
  if (!ReadUnsigned(m_ui->attValue, p.attValue)) return;
  p.cmdText = FromQt(m_ui->cmdText->text());
  p.dataText = FromQt(m_ui->dataText->text());
}

void CvexloDlg::WriteFields() {
  const auto& p = m_panel.Fields();
  m_ui->infoText->setText(ToQt(p.info));
  m_ui->ledGreen->setCurrentIndex(p.ledGreen);
  m_ui->ledRed->setCurrentIndex(p.ledRed);

  QStringList entries;
  for (const std::string& entry : p.boardSelector) entries << ToQt(entry);
  QComboBox* selector = m_ui->boardSelector;
  QStringList shown;
  for (int i = 0; i < selector->count(); ++i) shown << selector->itemText(i);
  if (shown != entries) {
    selector->clear();
    selector->addItems(entries);
  }
  selector->setCurrentIndex(p.boardIndex);

  m_ui->packetLen->setText(QString::number(p.packetLen));
  m_ui->mezPresent->setChecked(p.mezPresent != 0);
  m_ui->versionText->setText(ToQt(p.versionText));
  m_ui->statusText->setText(ToQt(p.statusText));
  m_ui->unlock89Check->setChecked(p.unlock89 != 0);
  m_ui->attChannel->setCurrentIndex(p.attChannel);
  m_ui->attValue->setText(QString::number(p.attValue));
  m_ui->cmdText->setText(ToQt(p.cmdText));
  m_ui->dataText->setText(ToQt(p.dataText));
  // The handlers hold the UI thread while they clock the link; without an
  // immediate paint the screen would lag one operation behind.
  repaint();
}

void CvexloDlg::ShowMessage(const std::string& message) {
  QMessageBox box(QMessageBox::Warning, windowTitle(), ToQt(message), QMessageBox::Ok, this);
  box.exec();
}

void CvexloDlg::RequestCancel() {
  m_cancelRequested = true;
  // During start-up Start() ends the dialog itself; later, end it once the
  // running handler has returned.
  if (isVisible()) QTimer::singleShot(0, this, &CvexloDlg::reject);
}

void CvexloDlg::SetBoardSelectorEnabled(bool enabled) { m_ui->boardSelector->setEnabled(enabled); }

void CvexloDlg::RunAudioDialog(vexlo::sdk::TwHandle device) {
  dlgAudioEval audio(m_panel, device, this);
  // A device it cannot work with has been reported and has ended the window.
  if (audio.Start()) audio.exec();
}

void CvexloDlg::RunProgrammerDialog(vexlo::sdk::TwHandle device, std::int32_t boardIndex) {
  dlgPrg programmer(m_panel, device, boardIndex, this);
  // A block that did not open has been reported and has ended the dialog.
  if (programmer.Start()) programmer.exec();
}

void CvexloDlg::accept() {}

void CvexloDlg::reject() {
  m_panel.OnCancel();
  QDialog::reject();
}

void CvexloDlg::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}
