#include "gui/audio/dlg_audio_eval.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>
#include <cstdint>
#include <limits>

#include "gui/analysis/dlg_audio_analysis.h"
#include "gui/app/app_icon.h"
#include "gui/app/dialog_setup.h"
#include "gui/app/qt_convert.h"
#include "gui/audio/cl_audio_test_all.h"
#include "core/audio/wav_recording.h"
#include "ui_dlg_audio_eval.h"

namespace audio = vexlo::audio;
namespace capture = vexlo::capture;
namespace text = vexlo::audio::eval_text;

namespace {

using vexlo::gui::FromQt;
using vexlo::gui::ToPath;
using vexlo::gui::ToQt;

// "Captured time 3600.000000(sec)  Sample Rate 48000.000" and the write
// line with large counts, with room to spare; a stop reports four lines.
constexpr int kInfoColumns = 56;
constexpr int kInfoLines = 6;
constexpr int kFiguresMs = 20;

// The setup (widgets first) that the logic needs before it is built: it
// draws into the trace box the form makes.
std::unique_ptr<Ui::dlgAudioEval> SetUpForm(QDialog& dialog) {
  auto ui = std::make_unique<Ui::dlgAudioEval>();
  ui->setupUi(&dialog);
  return ui;
}

// An unsigned decimal field's value: none when it is empty or beyond 32 bits.
std::optional<std::uint32_t> FieldValue(const QLineEdit* field) {
  bool ok = false;
  const qulonglong value = field->text().toULongLong(&ok, 10);
  if (!ok || value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// A field without a value keeps the member and is marked in `without`; the
// logic tells the user when a handler needs the field. This runs for every
// packet of a capture too, where a message box per packet is out of the
// question.
void ReadUnsigned(const QLineEdit* field, std::uint32_t& member, std::uint32_t bit, std::uint32_t& without) {
  if (const auto value = FieldValue(field)) {
    member = *value;
  } else {
    without |= bit;
  }
}

// The text is set only when it does not say the value already, so typing in
// a field during a capture is not undone by every packet. A field the user
// has just emptied keeps its focus and stays empty until it loses it.
void WriteUnsigned(QLineEdit* field, std::uint32_t value) {
  if (field->hasFocus() && field->text().isEmpty()) return;
  if (FieldValue(field) != value) field->setText(QString::number(value));
}

void SetNumber(QLabel* label, qlonglong value) { label->setText(QString::number(value)); }

}  // namespace

dlgAudioEval::dlgAudioEval(vexlo::app::ControlPanel& owner, vexlo::sdk::TwHandle deviceHandle, QWidget* parent)
    : QDialog(parent),
      m_sdk(owner.Sdk()),
      m_ui(SetUpForm(*this)),
      m_eval(owner, deviceHandle, *this, m_ui->trace->Trace(), *this) {
  // A modal frame with a close box and no minimise box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(ToQt(text::kCaption));
  setWindowIcon(vexlo::gui::AppIcon());

  vexlo::gui::SetUpInfoBox(*m_ui->infoText, kInfoColumns, kInfoLines);

  for (const char* rate : text::kRateEntries) m_ui->sampleRate->addItem(ToQt(rate));
  for (const char* bits : text::kBitsEntries) m_ui->bits->addItem(ToQt(bits));

  // Digits only; the value itself is checked when it is read.
  static const QRegularExpression kDigits(QStringLiteral("[0-9]{0,10}"));
  for (QLineEdit* field : {m_ui->volume, m_ui->packetLength, m_ui->attenuation, m_ui->limit}) {
    field->setValidator(new QRegularExpressionValidator(kDigits, field));
  }

  vexlo::gui::ClearDefaultButtons(*this);

  m_figuresTimer.setSingleShot(true);
  m_figuresTimer.setInterval(kFiguresMs);
  connect(&m_figuresTimer, &QTimer::timeout, this, &dlgAudioEval::WriteFigures);

  ConnectControls();
}

dlgAudioEval::~dlgAudioEval() = default;

// Signals of the user's own actions only: the values WriteFields sets must
// not run a handler again.
void dlgAudioEval::ConnectControls() {
  using audio::AudioEval;
  const auto forward = [this](auto* control, auto signal, void (AudioEval::*handler)()) {
    connect(control, signal, this, [this, handler] { (m_eval.*handler)(); });
  };
  forward(m_ui->channelList, &QComboBox::activated, &AudioEval::OnChannelChange);
  forward(m_ui->setAllChan, &QPushButton::clicked, &AudioEval::OnSetAllChan);
  forward(m_ui->testAllChan, &QPushButton::clicked, &AudioEval::OnTestAllChan);
  forward(m_ui->analyze, &QPushButton::clicked, &AudioEval::OnAnalyze);
  forward(m_ui->gainSw, &QCheckBox::clicked, &AudioEval::OnGainSw);
  forward(m_ui->micOn, &QCheckBox::clicked, &AudioEval::OnMicOn);
  forward(m_ui->setAttenuation, &QPushButton::clicked, &AudioEval::OnSetAttenuation);
  forward(m_ui->start, &QCheckBox::clicked, &AudioEval::OnStart);
  forward(m_ui->period100ms, &QRadioButton::clicked, &AudioEval::OnPeriod100ms);
  forward(m_ui->period10ms, &QRadioButton::clicked, &AudioEval::OnPeriod10ms);
  forward(m_ui->period1ms, &QRadioButton::clicked, &AudioEval::OnPeriod1ms);
  forward(m_ui->sync, &QCheckBox::clicked, &AudioEval::OnSync);
  forward(m_ui->selectFile, &QPushButton::clicked, &AudioEval::OnSelectFile);
  forward(m_ui->saveToFile, &QCheckBox::clicked, &AudioEval::OnSaveToFile);
  connect(m_ui->cancel, &QPushButton::clicked, this, &dlgAudioEval::reject);
}

bool dlgAudioEval::Start() {
  if (!m_eval.OnInitDialog()) return false;
  setWindowTitle(ToQt(m_eval.Board().Titled(text::kCaption)));
  return true;
}

// Controls to the members in binding order. The info text and the figures a
// capture shows (packets, drops, jitter, time, level, file) belong to the
// logic and are only written: during a capture the labels lag the members.
void dlgAudioEval::ReadFields() {
  auto& e = m_eval.Fields();
  e.channelSelection = m_ui->channelList->currentIndex();
  ReadUnsigned(m_ui->volume, e.volumeEntry, audio::kVolumeField, e.fieldsWithoutNumber);
  ReadUnsigned(m_ui->packetLength, e.packetSizeEntry, audio::kPacketLengthField, e.fieldsWithoutNumber);
  e.start = m_ui->start->isChecked() ? 1 : 0;
  e.sync = m_ui->sync->isChecked() ? 1 : 0;
  e.gainSw = m_ui->gainSw->isChecked() ? 1 : 0;
  e.micOn = m_ui->micOn->isChecked() ? 1 : 0;
  ReadUnsigned(m_ui->attenuation, e.attenuation, audio::kAttenuationField, e.fieldsWithoutNumber);
  e.saveToFile = m_ui->saveToFile->isChecked() ? 1 : 0;
  ReadUnsigned(m_ui->limit, e.limit, audio::kLimitField, e.fieldsWithoutNumber);
  e.rateSelection = m_ui->sampleRate->currentIndex();
  e.bitsSelection = m_ui->bits->currentIndex();
}

// Members to the controls. This runs once per packet, thousands of times a
// second during a capture: a control gets a value only when it changed, and
// each changed control schedules its own paint. A synchronous repaint of the
// whole window here would cost more than the capture; the handlers that run
// outside the packet path hold the UI thread for a millisecond at most.
void dlgAudioEval::WriteFields() {
  const auto& e = m_eval.Fields();

  QComboBox* channels = m_ui->channelList;
  if (e.channelEntries != m_shownChannels) {
    channels->clear();
    for (const std::string& entry : e.channelEntries) channels->addItem(ToQt(entry));
    m_shownChannels = e.channelEntries;
  }
  channels->setCurrentIndex(e.channelSelection);

  WriteUnsigned(m_ui->volume, e.volumeEntry);
  WriteUnsigned(m_ui->packetLength, e.packetSizeEntry);
  m_ui->sampleRate->setCurrentIndex(e.rateSelection);
  m_ui->bits->setCurrentIndex(e.bitsSelection);
  m_ui->start->setChecked(e.start != 0);
  // Checking one radio button unchecks the others.
  m_ui->period100ms->setChecked(e.periodDivider == 10);
  m_ui->period10ms->setChecked(e.periodDivider == 100);
  m_ui->period1ms->setChecked(e.periodDivider == 1000);
  m_ui->sync->setChecked(e.sync != 0);
  m_ui->gainSw->setChecked(e.gainSw != 0);
  m_ui->micOn->setChecked(e.micOn != 0);
  WriteUnsigned(m_ui->attenuation, e.attenuation);
  if (e.filePath != m_shownPath) {
    const QString path = ToQt(e.filePath);
    m_ui->filePath->setText(path);
    m_ui->filePath->setToolTip(path);  // a long path is cut off in the box
    m_shownPath = e.filePath;
  }
  m_ui->saveToFile->setChecked(e.saveToFile != 0);
  WriteUnsigned(m_ui->limit, e.limit);

  const audio::EvalControls& c = m_eval.Controls();
  channels->setEnabled(c.channelList);
  m_ui->setAllChan->setEnabled(c.setAllButton);
  m_ui->selectFile->setEnabled(c.selectFile);
  m_ui->saveToFile->setEnabled(c.saveToFile);
  m_ui->limit->setEnabled(c.limitEdit);

  if (!m_eval.Capturing()) {
    m_figuresTimer.stop();
    WriteFigures();
  } else if (!m_figuresTimer.isActive()) {
    m_figuresTimer.start();
  }
}

void dlgAudioEval::WriteFigures() {
  const auto& e = m_eval.Fields();
  const capture::StreamFigures& f = m_eval.Figures();
  m_ui->infoText->setText(ToQt(e.info));
  SetNumber(m_ui->packetCount, f.Packets());
  SetNumber(m_ui->dropCount, e.dropShown);
  SetNumber(m_ui->jitterCur, f.JitterCur());
  SetNumber(m_ui->jitterMin, f.JitterMin());
  SetNumber(m_ui->jitterMax, f.JitterMax());
  m_ui->levelText->setText(ToQt(e.levelText));
  SetNumber(m_ui->seconds, e.seconds);
}

void dlgAudioEval::ShowMessage(const std::string& message) {
  // Before the window shows (a failed start) the box sits over the main panel.
  QWidget* over = isVisible() ? this : parentWidget();
  QMessageBox box(QMessageBox::Warning, windowTitle(), ToQt(message), QMessageBox::Ok, over);
  box.exec();
}

void dlgAudioEval::EndDialog() {
  if (m_ending) return;
  m_ending = true;
  QDialog::reject();
  m_ending = false;
}

std::optional<std::filesystem::path> dlgAudioEval::ChooseWaveFile() {
  return vexlo::gui::ChooseFile(*this, vexlo::gui::FileChoice::kSave, audio::kWaveFileFilter, audio::kWaveDefaultExtension);
}

// The fields are not shown again afterwards: the click has read them into
// the members, and the test only clamps the limit it reads from there.
void dlgAudioEval::RunTestAllDialog() {
  clAudioTestAll test(m_eval, m_sdk, this);
  test.OnInitDialog();
  test.exec();
}

// The capture, if one runs, goes on behind the analysis window, which shows
// its channel's spectrum.
void dlgAudioEval::RunAnalysisDialog() {
  dlgAudioAnalysis analysis(m_eval, m_sdk, this);
  analysis.Start();
  analysis.exec();
}

void dlgAudioEval::Wake() {
  // Posted events of a window that is gone are dropped, and the logic closes
  // its hand-over (no more wakes) before the window goes.
  QMetaObject::invokeMethod(this, [this] { m_eval.DeliverPacket(); }, Qt::QueuedConnection);
}

void dlgAudioEval::accept() {}

void dlgAudioEval::reject() {
  // Ending the window must not come back here for a second teardown.
  if (m_ending) return;
  m_eval.OnCancel();
}
