#include "gui/audio/cl_audio_test_all.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "gui/app/app_icon.h"
#include "gui/app/qt_convert.h"
#include "ui_cl_audio_test_all.h"

namespace audio = vexlo::audio;
namespace text = vexlo::audio::test_all_text;

namespace {

using vexlo::gui::ToQt;

constexpr int kFiguresMs = 20;

std::unique_ptr<Ui::clAudioTestAll> SetUpForm(QDialog& dialog) {
  auto ui = std::make_unique<Ui::clAudioTestAll>();
  ui->setupUi(&dialog);
  return ui;
}

void SetIfChanged(QLabel* label, const QString& value) {
  if (label->text() != value) label->setText(value);
}

}  // namespace

clAudioTestAll::clAudioTestAll(audio::AudioEval& owner, vexlo::sdk::CaptureSdk& sdk, QWidget* parent)
    : QDialog(parent), m_ui(SetUpForm(*this)), m_test(owner.LentToTestAll(), sdk, *this, *this) {
  // A modal frame with a caption, system menu, minimise box and close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(ToQt(audio::TestedChannels(owner.Board()).Titled(text::kCaption)));
  setWindowIcon(vexlo::gui::AppIcon());

  SetUpReport();

  m_figuresTimer.setSingleShot(true);
  m_figuresTimer.setInterval(kFiguresMs);
  connect(&m_figuresTimer, &QTimer::timeout, this, &clAudioTestAll::WriteFigures);

  // The user's click only: WriteFields setting the box must not start or
  // stop the test again.
  connect(m_ui->start, &QCheckBox::clicked, this, [this] { m_test.OnStart(); });
}

clAudioTestAll::~clAudioTestAll() = default;

// A report list of eight rows, one per channel, that shows all of them
// without scrolling; it is not sorted and its heading does not react to clicks.
void clAudioTestAll::SetUpReport() {
  QTreeWidget* report = m_ui->report;
  report->setColumnCount(audio::kColumns);
  QStringList headings;
  for (const char* heading : text::kHeadings) headings << ToQt(heading);
  report->setHeaderLabels(headings);

  QHeaderView* header = report->header();
  header->setSectionsClickable(false);
  header->setSectionsMovable(false);
  header->setSortIndicatorShown(false);
  header->setStretchLastSection(false);
  int width = 0;
  for (int c = 0; c < audio::kColumns; ++c) {
    report->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    header->setSectionResizeMode(c, QHeaderView::Fixed);
    report->setColumnWidth(c, text::kColumnWidths[static_cast<std::size_t>(c)]);
    width += text::kColumnWidths[static_cast<std::size_t>(c)];
  }

  for (std::uint32_t r = 0; r < audio::kTestChannels; ++r) {
    auto* item = new QTreeWidgetItem(report);
    for (int c = 0; c < audio::kColumns; ++c) item->setTextAlignment(c, Qt::AlignCenter);
  }

  // A row's height as a row with text has it; the texts themselves come
  // with the first WriteFields.
  QTreeWidgetItem* probe = report->topLevelItem(0);
  probe->setText(0, QStringLiteral("0"));
  const int rowHeight = report->sizeHintForRow(0);
  probe->setText(0, QString());
  const int frame = 2 * report->frameWidth();
  report->setFixedSize(width + frame, header->sizeHint().height() + rowHeight * int{audio::kTestChannels} + frame);
}

void clAudioTestAll::ReadFields() { m_test.Fields().start = m_ui->start->isChecked() ? 1 : 0; }

// Members to the controls. This runs once per notification: while the test
// runs, the figures follow a timer; a stopped test shows them at once, so
// the final rates never wait for a timer.
void clAudioTestAll::WriteFields() {
  m_ui->start->setChecked(m_test.Fields().start != 0);
  if (m_test.Fields().start == 0) {
    m_figuresTimer.stop();
    WriteFigures();
  } else if (!m_figuresTimer.isActive()) {
    m_figuresTimer.start();
  }
}

void clAudioTestAll::WriteFigures() {
  const audio::AllChanTest& t = m_test;
  SetIfChanged(m_ui->secondsLeft, QString::number(t.Fields().secondsLeft));
  if (t.Fields().queueText != m_shownQueue) {
    m_ui->queueText->setText(ToQt(t.Fields().queueText));
    m_shownQueue = t.Fields().queueText;
  }
  QTreeWidget* report = m_ui->report;
  for (std::uint32_t r = 0; r < audio::kTestChannels; ++r) {
    QTreeWidgetItem* item = report->topLevelItem(static_cast<int>(r));
    for (std::size_t c = 0; c < static_cast<std::size_t>(audio::kColumns); ++c) {
      const std::string& cell = t.Fields().rows[r][c];
      std::string& shown = m_shownRows[r][c];
      if (cell == shown) continue;
      item->setText(static_cast<int>(c), ToQt(cell));
      shown = cell;
    }
  }
}

void clAudioTestAll::EndDialog() {
  if (m_ending) return;
  m_ending = true;
  QDialog::reject();
  m_ending = false;
}

void clAudioTestAll::Wake() {
  // Posted events of a window that is gone are dropped, and the test leaves
  // its stream port (no more wakes) before the window goes.
  QMetaObject::invokeMethod(this, [this] { m_test.DeliverNotifications(); }, Qt::QueuedConnection);
}

void clAudioTestAll::accept() {}

void clAudioTestAll::reject() {
  // Ending the window must not come back here for a second teardown.
  if (m_ending) return;
  m_test.OnCancel();
}
