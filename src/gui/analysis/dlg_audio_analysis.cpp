/*
 * Puts the audio analysis on screen and leaves its decisions to m_logic. User actions and the
 * refresh timer call handlers of the logic; ReadFields() copies the controls into its Fields(),
 * and WriteFields() copies Fields() and Controls() back. The m_shown members remember what was
 * last written, so repeated writes touch only what changed. The window does nothing until Start()
 * is called after construction. Closing runs the other way round: reject() only tells the logic,
 * and EndDialog() is what really closes the dialog.
 */
#include "gui/analysis/dlg_audio_analysis.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "gui/analysis/crosstalk_map.h"
#include "gui/analysis/frequency_plot.h"
#include "gui/app/app_icon.h"
#include "gui/app/dialog_setup.h"
#include "gui/app/qt_convert.h"
#include "ui_dlg_audio_analysis.h"

namespace audio = vexlo::audio;
namespace text = vexlo::audio::analysis_text;

namespace {

using vexlo::gui::ToPath;
using vexlo::gui::ToQt;

// Readable on light and dark themes alike: dark text on pale ground.
const QColor kPassGround(198, 239, 206);
// This and the other two text colours are also the banner's background in WriteFields(), under
// white text, so they have to stay dark.
const QColor kPassText(0, 97, 0);
const QColor kFailGround(255, 199, 206);
const QColor kFailText(156, 0, 6);
// Undecided checks and an inconclusive verdict: amber, neither pass nor fail.
const QColor kUndecidedGround(255, 235, 156);
const QColor kUndecidedText(156, 87, 0);

// Runs in the constructor's initialiser list, so the widgets exist before the logic is built and
// before the constructor's body uses them.
std::unique_ptr<Ui::dlgAudioAnalysis> SetUpForm(QDialog& dialog) {
  auto ui = std::make_unique<Ui::dlgAudioAnalysis>();
  ui->setupUi(&dialog);
  return ui;
}

// The label itself is the record of what was last shown, so these texts need no m_shown member.
void SetIfChanged(QLabel* label, const std::string& value) {
  const QString shown = ToQt(value);
  if (label->text() != shown) label->setText(shown);
}

}  // namespace

dlgAudioAnalysis::dlgAudioAnalysis(audio::AudioEval& owner, vexlo::sdk::CaptureSdk& sdk, QWidget* parent)
    : QDialog(parent), m_ui(SetUpForm(*this)), m_logic(owner, sdk, *this, *this) {
  // A window of its own size, with a close box and minimise and maximise
  // boxes, though modal over the audio window.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(ToQt(owner.Board().Titled(text::kCaption)));
  setWindowIcon(vexlo::gui::AppIcon());
  setSizeGripEnabled(true);

  m_ui->seconds->setRange(static_cast<int>(audio::kMinMeasureSeconds), static_cast<int>(audio::kMaxMeasureSeconds));
  m_ui->progress->setTextVisible(true);
  QFont bannerFont = m_ui->banner->font();
  bannerFont.setBold(true);
  bannerFont.setPointSizeF(bannerFont.pointSizeF() * 1.6);
  m_ui->banner->setFont(bannerFont);
  // Without this a child label does not paint the palette's Window colour, and the verdict colour
  // set in WriteFields() would not show.
  m_ui->banner->setAutoFillBackground(true);
  // The plot gets the spectrum's address once; ShowSpectrum() later asks for a repaint and hands
  // over no data.
  m_ui->spectrum->SetFrame(&m_logic.Spectrum());
  m_ui->verticalSplitter->setStretchFactor(0, 3);
  m_ui->verticalSplitter->setStretchFactor(1, 2);
  m_ui->topSplitter->setStretchFactor(0, 2);
  m_ui->topSplitter->setStretchFactor(1, 1);
  SetUpTable();
  vexlo::gui::ClearDefaultButtons(*this);

  m_refresh.setInterval(kRefreshMs);
  connect(&m_refresh, &QTimer::timeout, this, [this] { m_logic.OnRefresh(); });
  ConnectControls();

  // A size that shows everything, within the screen.
  QSize size(1180, 900);
  // On a screen with 1280 x 800 available the bound is 1216 x 760, so the window opens at 1180 x
  // 760: each side is limited on its own.
  if (const QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size() * 0.95);
  resize(size);
  // The map a third of the width: cells large enough for their figures.
  m_ui->topSplitter->setSizes({size.width() * 2 / 3, size.width() / 3});
}

// The logic goes first (declared last), then nothing of ours is used again.
dlgAudioAnalysis::~dlgAudioAnalysis() = default;

void dlgAudioAnalysis::SetUpTable() {
  QTableWidget* table = m_ui->table;
  table->setColumnCount(static_cast<int>(audio::kAnalysisColumns));
  QStringList headings;
  for (const char* heading : text::kHeadings) headings << ToQt(heading);
  table->setHorizontalHeaderLabels(headings);
  table->verticalHeader()->setVisible(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  // WriteTable() places items by row index; with sorting on, a row could move while its cells are
  // still being set.
  table->setSortingEnabled(false);
  // Each column as wide as its figures; the verdict takes what is left, a
  // green or red bar across the row.
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setSectionsClickable(false);
  // All eight rows in sight.
  const int rows = static_cast<int>(audio::kAnalysisChannels);
  // Header, rows, both frame edges and room for a horizontal scroll bar, which would otherwise
  // cover the last row. With a header of 24, eight rows of 30, a frame of 1 and a bar of 14 pixels
  // that is 24 + 240 + 2 + 14 = 280.
  table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                          rows * table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth() +
                          table->horizontalScrollBar()->sizeHint().height());
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// Signals of the user's own actions only: the values WriteFields sets must
// not run a handler again.
void dlgAudioAnalysis::ConnectControls() {
  using audio::AnalysisWindow;
  // The slot takes no parameters, so Qt drops the signal's own argument (index or checked state);
  // a handler finds the new value through ReadFields(). The member pointer is captured by value
  // because it is a parameter that is gone once forward returns.
  const auto forward = [this](auto* control, auto signal, void (AnalysisWindow::*handler)()) {
    connect(control, signal, this, [this, handler] { (m_logic.*handler)(); });
  };
  // activated and clicked are not emitted by setCurrentIndex and setChecked, whereas
  // currentIndexChanged and toggled would be. The seconds box has no connection at all: its value
  // is only picked up by ReadFields().
  forward(m_ui->channelList, &QComboBox::activated, &AnalysisWindow::OnChannelChange);
  forward(m_ui->peakHold, &QCheckBox::clicked, &AnalysisWindow::OnPeakHold);
  forward(m_ui->clearPeak, &QPushButton::clicked, &AnalysisWindow::OnClearPeakHold);
  forward(m_ui->measure, &QPushButton::clicked, &AnalysisWindow::OnMeasure);
  forward(m_ui->openLimits, &QPushButton::clicked, &AnalysisWindow::OnOpenLimits);
  forward(m_ui->saveReport, &QPushButton::clicked, &AnalysisWindow::OnSaveReport);
  connect(m_ui->closeButton, &QPushButton::clicked, this, &dlgAudioAnalysis::reject);
  connect(m_ui->crosstalk, &CrosstalkMap::currentCellChanged, m_ui->crosstalkText, &QLabel::setText);
}

void dlgAudioAnalysis::Start() {
  m_logic.OnInitDialog();
  m_refresh.start();
}

// The selection is -1 when the list has no current entry. The seconds stay within the range the
// constructor gave the spin box.
void dlgAudioAnalysis::ReadFields() {
  auto& f = m_logic.Fields();
  f.channelSelection = m_ui->channelList->currentIndex();
  f.peakHold = m_ui->peakHold->isChecked() ? 1 : 0;
  f.seconds = static_cast<std::uint32_t>(m_ui->seconds->value());
}

// Selection, peak hold and seconds are compared with the value last written, not with the control,
// so an edit not yet read survives. If the field is 5 and the user has typed 12, a call with the
// field still at 5 leaves the 12 alone.
void dlgAudioAnalysis::WriteFields() {
  const auto& f = m_logic.Fields();
  const audio::AnalysisControls& c = m_logic.Controls();

  QComboBox* channels = m_ui->channelList;
  if (f.channelEntries != m_shownChannels) {
    channels->clear();
    for (const std::string& entry : f.channelEntries) channels->addItem(ToQt(entry));
    m_shownChannels = f.channelEntries;
    // Refilling the list makes its first entry current. Forgetting the shown selection forces
    // setCurrentIndex below even if the number is unchanged: with selection 2 before and after,
    // the list would otherwise stay on entry 0.
    m_shownSelection.reset();
  }
  if (m_shownSelection != f.channelSelection) channels->setCurrentIndex(f.channelSelection);
  m_shownSelection = f.channelSelection;
  channels->setEnabled(c.channelList);
  if (m_shownPeakHold != f.peakHold) m_ui->peakHold->setChecked(f.peakHold != 0);
  m_shownPeakHold = f.peakHold;
  if (m_shownSeconds != f.seconds) m_ui->seconds->setValue(static_cast<int>(f.seconds));
  m_shownSeconds = f.seconds;
  m_ui->seconds->setEnabled(c.secondsEdit);

  // Long texts are cut off rather than widen the window; the tooltip has them whole.
  for (const auto& [label, value] : {std::pair(m_ui->sourceText, &f.sourceText), std::pair(m_ui->readoutText, &f.readoutText),
                                     std::pair(m_ui->limitsText, &f.limitsText), std::pair(m_ui->statusText, &f.statusText)}) {
    SetIfChanged(label, *value);
    label->setToolTip(label->text());
  }

  // The button offers to stop only while the measurement is still capturing; in the rest of a
  // measurement it carries its usual text.
  const bool stoppable = f.measuring && m_logic.MeasureCapturing();
  const QString measure = ToQt(stoppable ? text::kStopMeasure : text::kMeasure);
  if (m_ui->measure->text() != measure) m_ui->measure->setText(measure);
  m_ui->measure->setEnabled(c.measure);
  m_ui->openLimits->setEnabled(c.openLimits);
  m_ui->saveReport->setEnabled(c.saveReport);
  m_ui->progress->setValue(f.progress);
  m_ui->progress->setVisible(f.measuring);

  SetIfChanged(m_ui->banner, f.bannerText);
  // Starting from the dialog's own palette each time brings back the normal colours once there is
  // no verdict.
  QPalette banner = palette();
  if (f.verdict != vexlo::analysis::Verdict::kNone) {
    banner.setColor(QPalette::Window, f.verdict == vexlo::analysis::Verdict::kPass ? kPassText
                                      : f.verdict == vexlo::analysis::Verdict::kFail ? kFailText
                                                                                    : kUndecidedText);
    banner.setColor(QPalette::WindowText, Qt::white);
  }
  m_ui->banner->setPalette(banner);

  WriteTable();
  if (f.crosstalkDb != m_shownCrosstalk) {
    m_ui->crosstalk->SetMatrix(f.crosstalkChannels, f.crosstalkDb);
    m_shownCrosstalk = f.crosstalkDb;
  }
}

// Replaces every item as soon as any cell differs, and does nothing when the rows equal those last
// shown. New items start without colours or tooltip, so nothing of an earlier result lingers in a
// cell.
void dlgAudioAnalysis::WriteTable() {
  const auto& rows = m_logic.Fields().rows;
  if (rows == m_shownRows) return;
  QTableWidget* table = m_ui->table;
  table->setRowCount(static_cast<int>(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < audio::kAnalysisColumns; ++c) {
      const audio::TableCell& cell = rows[r][c];
      auto* item = new QTableWidgetItem(ToQt(cell.text));
      item->setTextAlignment(c == 0 || c == text::kVerdictColumn ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
      if (c == text::kVerdictColumn) {
        QFont bold = table->font();
        bold.setBold(true);
        item->setFont(bold);
      }
      switch (cell.state) {
        case audio::CellState::kPlain: break;
        case audio::CellState::kPass:
          item->setBackground(kPassGround);
          item->setForeground(kPassText);
          break;
        case audio::CellState::kFail:
          item->setBackground(kFailGround);
          item->setForeground(kFailText);
          break;
        case audio::CellState::kUndecided:
          item->setBackground(kUndecidedGround);
          item->setForeground(kUndecidedText);
          break;
      }
      if (!cell.bounds.empty()) item->setToolTip(ToQt(cell.bounds));
      // The table takes ownership of the item and deletes the one it replaces.
      table->setItem(static_cast<int>(r), static_cast<int>(c), item);
    }
  }
  m_shownRows = rows;
}

void dlgAudioAnalysis::ShowSpectrum() { m_ui->spectrum->update(); }

// exec() runs an event loop of its own, so the refresh timer and queued wakes can still call the
// logic before this returns.
void dlgAudioAnalysis::ShowMessage(const std::string& message) {
  QMessageBox box(QMessageBox::Warning, windowTitle(), ToQt(message), QMessageBox::Ok, this);
  box.exec();
}

std::optional<std::filesystem::path> dlgAudioAnalysis::ChooseLimitsFile() {
  return vexlo::gui::ChooseFile(*this, vexlo::gui::FileChoice::kOpenExisting, text::kLimitsFileFilter);
}

std::optional<std::filesystem::path> dlgAudioAnalysis::ChooseReportFile() {
  return vexlo::gui::ChooseFile(*this, vexlo::gui::FileChoice::kSave, text::kReportFileFilter, text::kReportDefaultSuffix);
}

// Stops the timer before closing, so no further refresh is due from it. The flag is cleared at the
// end, after which reject() reaches the logic again.
void dlgAudioAnalysis::EndDialog() {
  if (m_ending) return;
  m_ending = true;
  m_refresh.stop();
  // Named with its class to bypass the override below, which would hand the request back to the
  // logic instead of closing.
  QDialog::reject();
  m_ending = false;
}

// Queued even when called on the window's own thread, so OnWake() runs from the event loop and not
// inside the caller.
void dlgAudioAnalysis::Wake() {
  // Posted events of a window that is gone are dropped, and the logic stops
  // its captures and its thread (no more wakes) before the window goes.
  QMetaObject::invokeMethod(this, [this] { m_logic.OnWake(); }, Qt::QueuedConnection);
}

// Left empty because QDialog's version would close the window without the logic hearing of it.
void dlgAudioAnalysis::accept() {}

// Escape, the close box and the close button all arrive here. The dialog stays open unless
// EndDialog() is called.
void dlgAudioAnalysis::reject() {
  // Ending the window must not come back here for a second teardown.
  if (m_ending) return;
  m_logic.OnCancel();
}
