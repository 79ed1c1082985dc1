// The analysis window on the simulated board, over the audio window it is
// opened from: opening it with Analyze, the keyboard, the live spectrum
// with the harmonic marked, a measurement of every channel on a board whose
// faults are known with its table coloured against a limits file, the
// crosstalk map's cell under the mouse, the saved report, following the
// audio window's capture, and closing it while it measures.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/analysis/report.h"
#include "core/audio/analysis_window.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_scenario.h"
#include "core/sim/sim_settings.h"
#include "gui/analysis/crosstalk_map.h"
#include "gui/analysis/dlg_audio_analysis.h"
#include "gui/analysis/frequency_plot.h"
#include "gui/app/cvexlo_dlg.h"
#include "gui/audio/dlg_audio_eval.h"
#include "support/modal_catcher.h"
#include "support/widget_lookup.h"
#include "support/window_closing.h"

namespace sim = vexlo::sim;
namespace audio = vexlo::audio;
namespace analysis = vexlo::analysis;

namespace {

// Long enough for anything here, short of a hang.
constexpr int kHangGuardMs = 60000;

constexpr int kThdColumn = 4;
constexpr int kVerdictColumn = 13;
const QColor kPassGround(198, 239, 206);
const QColor kFailGround(255, 199, 206);

// Channel 2 with a -60 dBc third harmonic, channel 1 picking up channel 0's
// tone at -70 dB, 20 times faster than real time.
sim::BoardSettings Faults() { return sim::LoadScenario(std::string(VEXLO_SCENARIOS) + "/analysis-faults.json"); }

// A started main panel on the simulated board, the audio window for its
// device 0 and, once opened, the analysis window over it (shown as a
// window of its own here; the audio window's button runs it modally).
struct Bench {
  explicit Bench(sim::BoardSettings settings = Faults())
      : board(std::move(settings)),
        main(board, true),
        dir(QDir::tempPath() + QStringLiteral("/vexlo-%1-XXXXXX").arg(QTest::currentTestFunction())) {
    if (!main.Start() || !dir.isValid()) qFatal("the main panel did not start");
    eval = std::make_unique<dlgAudioEval>(main.panel(), board.TwGetDeviceHandle(0), &main);
    if (!eval->Start()) qFatal("the audio window did not start");
  }

  void Open() {
    win = std::make_unique<dlgAudioAnalysis>(eval->eval(), board, eval.get());
    win->Start();
    win->show();
    win->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(win.get()));
  }

  template <typename W>
  W* get(const char* name) {
    return FindWidget<W>(win.get(), name);
  }
  QString label(const char* name) { return get<QLabel>(name)->text(); }
  void click(const char* button) { QTest::mouseClick(get<QPushButton>(button), Qt::LeftButton); }
  void pick(const char* combo, const QString& text) { PickEntry(get<QComboBox>(combo), text); }
  bool anyCapturing() const {
    for (std::uint32_t c = 0; c < 8; ++c) {
      if (board.AudioCapturing(c)) return true;
    }
    return false;
  }
  // Answers the next file chooser with `name` in the test's folder.
  void answerChooser(ModalCatcher& user, const QString& name) {
    user.answer = [this, name](QDialog* dialog) {
      auto* chooser = qobject_cast<QFileDialog*>(dialog);
      if (chooser == nullptr) {
        dialog->reject();
        return;
      }
      chooserMode = chooser->acceptMode();
      chooserFilters = chooser->nameFilters();
      chooserSuffix = chooser->defaultSuffix();
      chooser->selectFile(dir.filePath(name));
      QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
    };
  }
  QString writeFile(const QString& name, const QByteArray& content) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) qFatal("cannot write %s", qPrintable(name));
    return file.fileName();
  }

  sim::SimBoard board;
  CvexloDlg main;
  QTemporaryDir dir;
  QFileDialog::AcceptMode chooserMode = QFileDialog::AcceptOpen;
  QStringList chooserFilters;
  QString chooserSuffix;
  std::unique_ptr<dlgAudioEval> eval;    // after the panel: goes before it
  std::unique_ptr<dlgAudioAnalysis> win;  // last: goes first, while the audio window is whole
};

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

class TestDlgAudioAnalysis : public QObject {
  Q_OBJECT

 private slots:
  void opensFromTheAudioWindow();
  void everyControlIsReachedByTab();
  void spectrumMarksTheHarmonic();
  void measuresJudgesAndSaves();
  void followsTheAudioWindowsCapture();
  void closingWhileMeasuring_data();
  void closingWhileMeasuring();
};

// Analyze, beside TestAllChan, opens the window modally for the audio
// window's device: a window to resize, with the board selector still held;
// Enter leaves it open, Escape ends it and what it captures.
void TestDlgAudioAnalysis::opensFromTheAudioWindow() {
  Bench b;
  b.eval->show();
  QPushButton* analyze = FindWidget<QPushButton>(b.eval.get(), "analyze");
  QPushButton* testAll = FindWidget<QPushButton>(b.eval.get(), "testAllChan");
  QVERIFY(analyze->isEnabled());
  QCOMPARE(analyze->text(), QStringLiteral("Analyze"));
  QCOMPARE(analyze->parentWidget(), testAll->parentWidget());
  QCOMPARE(analyze->geometry().center().y(), testAll->geometry().center().y());
  QVERIFY(analyze->geometry().left() > testAll->geometry().right());

  struct WhileOpen {
    int answers = 0;
    bool window = false;
    bool modal = false;
    Qt::WindowFlags flags;
    bool icon = false;
    bool selectorEnabled = true;
    QStringList channels;
    QString channel;
    QString source;
    bool capturing = false;
    bool openAfterEnter = false;
  } open;
  ModalCatcher user;
  user.answer = [&](QDialog* dialog) {
    if (open.answers++ > 0) return;  // the catcher polls on; only its first look answers
    auto* window = qobject_cast<dlgAudioAnalysis*>(dialog);
    open.window = window != nullptr;
    if (window == nullptr) {
      dialog->reject();
      return;
    }
    open.modal = window->isModal();
    open.flags = window->windowFlags();
    open.icon = !window->windowIcon().isNull();
    open.selectorEnabled = b.main.findChild<QComboBox*>(QStringLiteral("boardSelector"))->isEnabled();
    auto* channels = FindWidget<QComboBox>(window, "channelList");
    for (int i = 0; i < channels->count(); ++i) open.channels << channels->itemText(i);
    open.channel = channels->currentText();
    open.source = FindWidget<QLabel>(window, "sourceText")->text();
    open.capturing = b.board.AudioCapturing(4);
    QTest::keyClick(window, Qt::Key_Return);
    window->accept();  // what a default button would reach
    open.openAfterEnter = window->isVisible();
    QTest::keyClick(window, Qt::Key_Escape);
  };
  QTest::mouseClick(analyze, Qt::LeftButton);

  QVERIFY(!user.seen.isEmpty());
  QCOMPARE(user.seen[0].title, QStringLiteral("Audio analysis - board 0, SDK channels 0-7"));
  QVERIFY(open.window);
  QVERIFY(open.modal);
  for (const Qt::WindowType flag : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                    Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint}) {
    QVERIFY2(open.flags.testFlag(flag), QByteArray::number(flag, 16).constData());
  }
  QVERIFY(open.icon);
  QVERIFY(!open.selectorEnabled);
  QCOMPARE(open.channels, (QStringList{"0", "1", "2", "3", "4", "5", "6", "7"}));
  QCOMPARE(open.channel, QStringLiteral("4"));  // the audio window's Chan0 streams channel 4
  QCOMPARE(open.source, QStringLiteral("Channel 4, captured here"));
  QVERIFY(open.capturing);
  QVERIFY(open.openAfterEnter);
  QVERIFY(!b.anyCapturing());
  QVERIFY(b.eval->findChildren<dlgAudioAnalysis*>().isEmpty());  // gone with its run
  QCOMPARE(b.main.panel().BoardLockCount(), 1);  // the audio window's, still open
}

// Tab visits every control in the order they are laid out, the crosstalk
// map included (its arrow keys move over its cells).
void TestDlgAudioAnalysis::everyControlIsReachedByTab() {
  Bench b;
  b.Open();
  b.get<QComboBox>("channelList")->setFocus();
  QStringList visited;
  for (int i = 0; i < 12; ++i) {
    visited << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // Save report waits for a report.
  const QStringList cycle = {"channelList", "peakHold", "clearPeak",  "crosstalk", "seconds",
                             "measure",     "openLimits", "table",    "closeButton"};
  QCOMPARE(visited.mid(0, cycle.size()), cycle);
  QCOMPARE(visited.mid(cycle.size()), cycle.mid(0, visited.size() - cycle.size()));
  QVERIFY(!b.get<QPushButton>("saveReport")->isEnabled());
  for (QPushButton* button : b.win->findChildren<QPushButton*>()) {
    QVERIFY2(!button->autoDefault() && !button->isDefault(), qPrintable(button->objectName()));
  }
}

// Channel 2's spectrum: its third harmonic marked on the picture, right
// above its peak, and named under it.
void TestDlgAudioAnalysis::spectrumMarksTheHarmonic() {
  Bench b;
  b.Open();
  b.pick("channelList", QStringLiteral("2"));
  QCOMPARE(b.label("sourceText"), QStringLiteral("Channel 2, captured here"));
  const audio::AnalysisWindow& logic = b.win->logic();
  const auto third = [&]() -> const audio::SpectrumMarker* {
    for (const audio::SpectrumMarker& m : logic.Spectrum().markers) {
      if (m.order == 3) return &m;
    }
    return nullptr;
  };
  QTRY_VERIFY_WITH_TIMEOUT(logic.Spectrum().channel == 2 && logic.Spectrum().blockSamples == audio::kSpectrumFftSize &&
                               third() != nullptr,
                           kHangGuardMs);
  QVERIFY2(b.label("readoutText").contains(QStringLiteral("H3 -60.0 dBc")), qPrintable(b.label("readoutText")));

  auto* view = b.get<SpectrumView>("spectrum");
  const QImage picture = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QTransform toPixels = QTransform::fromScale(picture.devicePixelRatio(), picture.devicePixelRatio());
  const QPoint peak = toPixels.map(QPointF(view->Scale().X(3000.0), view->Scale().Y(third()->dbfs))).toPoint();
  bool marked = false;
  for (int y = std::max(peak.y() - 40, 0); y < peak.y() && !marked; ++y) {
    for (int x = std::max(peak.x() - 4, 0); x <= peak.x() + 4 && x < picture.width(); ++x) {
      marked = marked || picture.pixel(x, y) == kSpectrumHarmonic;
    }
  }
  QVERIFY2(marked, "no harmonic mark above 3 kHz");
}

// The whole board measured against a limit of -70 dB THD: channel 2's cell
// red, the others green, FAIL over all; the crosstalk map's cell (0, 1)
// gives -70 dB under the mouse and from the keyboard; the report saved as
// the CLI saves it.
void TestDlgAudioAnalysis::measuresJudgesAndSaves() {
  Bench b;
  b.Open();
  const QString limits = b.writeFile(QStringLiteral("limits.json"), R"({"thdDb": {"max": -70}})");
  ModalCatcher user;
  b.answerChooser(user, QStringLiteral("limits.json"));
  b.click("openLimits");
  QCOMPARE(b.chooserMode, QFileDialog::AcceptOpen);
  QCOMPARE(b.label("limitsText"), QStringLiteral("limits.json"));
  QVERIFY(!limits.isEmpty());

  b.click("measure");
  QCOMPARE(b.get<QPushButton>("measure")->text(), QStringLiteral("Stop measuring"));
  QVERIFY(!b.get<QSpinBox>("seconds")->isEnabled());
  QTRY_COMPARE_WITH_TIMEOUT(b.label("banner"), QStringLiteral("FAIL"), kHangGuardMs);
  QCOMPARE(b.get<QPushButton>("measure")->text(), QStringLiteral("Measure all channels"));
  QVERIFY(b.label("statusText").startsWith(QStringLiteral("Measured 1 s of channels 0-7 at 48000 Hz")));

  QTableWidget* table = b.get<QTableWidget>("table");
  QCOMPARE(table->rowCount(), 8);
  QCOMPARE(table->horizontalHeaderItem(kThdColumn)->text(), QStringLiteral("THD dB"));
  QCOMPARE(table->item(1, 1)->text(), QStringLiteral("700.000"));
  QCOMPARE(table->item(2, kThdColumn)->text(), QStringLiteral("-60.0"));
  QCOMPARE(table->item(2, kThdColumn)->toolTip(), QStringLiteral("max -70"));
  for (int row = 0; row < 8; ++row) {
    const bool fails = row == 2;
    QCOMPARE(table->item(row, kThdColumn)->background().color(), fails ? kFailGround : kPassGround);
    QCOMPARE(table->item(row, kVerdictColumn)->text(), fails ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
    QCOMPARE(table->item(row, 2)->background().style(), Qt::NoBrush);  // no limit on the level
  }

  // The map's cell (0, 1): channel 0's tone in channel 1.
  auto* map = b.get<CrosstalkMap>("crosstalk");
  const std::optional<analysis::Reading> leak = b.win->logic().Fields().crosstalkDb.at(0).at(1);
  QVERIFY(leak.has_value() && leak->Measured());
  QVERIFY2(std::abs(leak->value + 70.0) < 0.3, qPrintable(QString::number(leak->value)));
  const QString expected = QString::fromStdString(audio::CrosstalkCellText(0, 1, leak));
  QCOMPARE(expected, QStringLiteral("Channel 0 into channel 1: %1 dB").arg(leak->value, 0, 'f', 1));
  QTest::mouseMove(map, map->CellRect(0, 1).center());
  QTRY_COMPARE(b.label("crosstalkText"), expected);
  QHelpEvent hover(QEvent::ToolTip, map->CellRect(0, 1).center(), map->mapToGlobal(map->CellRect(0, 1).center()));
  QCoreApplication::sendEvent(map, &hover);
  QTRY_COMPARE(QToolTip::text(), expected);
  map->setFocus();
  QTest::keyClick(map, Qt::Key_Down);
  QCOMPARE(b.label("crosstalkText"), QStringLiteral("Channel 1 into channel 1: -"));
  QTest::keyClick(map, Qt::Key_Up);
  QCOMPARE(b.label("crosstalkText"), expected);
  // Cell (0, 3) lies below channel 3's floor: hatched grey, the floor in
  // its tooltip.
  const std::optional<analysis::Reading> hidden = b.win->logic().Fields().crosstalkDb.at(0).at(3);
  QVERIFY(hidden.has_value() && !hidden->Measured());
  const QRect cell = map->CellRect(0, 3);
  QHelpEvent hoverHidden(QEvent::ToolTip, cell.center(), map->mapToGlobal(cell.center()));
  QCoreApplication::sendEvent(map, &hoverHidden);
  QTRY_COMPARE(QToolTip::text(), QStringLiteral("Channel 0 into channel 3: below %1 dB, the floor this capture resolves")
                                     .arg(hidden->value, 0, 'f', 1));
  const QImage picture = map->grab().toImage();
  const QColor corner = picture.pixelColor(cell.topLeft() + QPoint(cell.width() / 4, cell.height() / 5));
  QCOMPARE(corner.red(), corner.green());
  QCOMPARE(corner.green(), corner.blue());  // grey, off the colour scale

  // The report: a save dialog for the JSON file, the JUnit file beside it.
  QVERIFY(b.get<QPushButton>("saveReport")->isEnabled());
  b.answerChooser(user, QStringLiteral("board 7"));
  b.click("saveReport");
  QCOMPARE(b.chooserMode, QFileDialog::AcceptSave);
  QCOMPARE(b.chooserFilters, QStringList{"JSON report (*.json)"});
  QCOMPARE(b.chooserSuffix, QStringLiteral("json"));
  const vexlo::analysis::Report& report = *b.win->logic().LastReport();
  QCOMPARE(ReadAll(b.dir.filePath(QStringLiteral("board 7.json"))),
           QByteArray::fromStdString(vexlo::analysis::ReportJson(report)));
  QCOMPARE(ReadAll(b.dir.filePath(QStringLiteral("board 7.junit.xml"))),
           QByteArray::fromStdString(vexlo::analysis::ReportJunit(report, "vexlo analysis")));
  QCOMPARE(b.label("statusText"), QStringLiteral("Report saved: board 7.json and board 7.junit.xml"));
  QCOMPARE(user.seen.size(), 2);  // the two choosers, no message
}

// While the audio window captures, the spectrum is its channel's, and the
// controls that would need that channel are off.
void TestDlgAudioAnalysis::followsTheAudioWindowsCapture() {
  Bench b(sim::BoardSettings{});  // real time: the capture outlasts the test
  auto& e = b.eval->eval();
  e.Fields().limit = audio::kMaxLimit;
  FindWidget<QCheckBox>(b.eval.get(), "start")->click();
  QVERIFY(e.Capturing());
  b.Open();

  QCOMPARE(b.label("sourceText"), QStringLiteral("Channel 4 from the audio window's capture"));
  QCOMPARE(b.get<QComboBox>("channelList")->currentText(), QStringLiteral("4"));
  QVERIFY(!b.get<QComboBox>("channelList")->isEnabled());
  QVERIFY(!b.get<QPushButton>("measure")->isEnabled());
  QCOMPARE(b.label("statusText"), QString::fromUtf8(audio::analysis_text::kMeasureBlocked));
  QTRY_VERIFY_WITH_TIMEOUT(!b.win->logic().Spectrum().markers.empty(), kHangGuardMs);
  QVERIFY(std::abs(b.win->logic().Spectrum().markers[0].frequencyHz - 1250.0) < 0.05);
  QVERIFY(!b.win->logic().CapturesLive());
  QVERIFY(e.Capturing());
}

void TestDlgAudioAnalysis::closingWhileMeasuring_data() {
  AddClosingRows("Close button", true);
}

// Ten seconds of every channel in real time, closed as soon as the first
// frames are in: nothing hangs, every capture stops, nothing is left for
// the window, and the channels are free for the audio window at once.
void TestDlgAudioAnalysis::closingWhileMeasuring() {
  QFETCH(QString, how);
  Bench b(sim::BoardSettings{});
  b.Open();
  b.get<QSpinBox>("seconds")->setValue(10);
  b.click("measure");
  QTRY_VERIFY_WITH_TIMEOUT(b.get<QProgressBar>("progress")->value() > 0, kHangGuardMs);
  QVERIFY(b.win->logic().MeasureCapturing());

  QSignalSpy finished(b.win.get(), &QDialog::finished);
  QVERIFY(EndWindow(b.win.get(), how, "closeButton", [&b] { b.win.reset(); }));
  QVERIFY(!b.anyCapturing());
  if (b.win) {
    QCOMPARE(finished.count(), 1);
    QVERIFY(!b.win->isVisible());
    QVERIFY(!b.win->logic().MeasureCapturing());
    QVERIFY(!b.win->logic().CapturesLive());
  }
  // Wakes already posted are handled, or dropped with the window.
  QCoreApplication::processEvents();
  QVERIFY(!b.anyCapturing());

  auto& e = b.eval->eval();
  FindWidget<QCheckBox>(b.eval.get(), "start")->click();
  QVERIFY(e.Capturing());
  QTRY_VERIFY_WITH_TIMEOUT(e.Figures().Packets() > 0, kHangGuardMs);
}

QTEST_MAIN(TestDlgAudioAnalysis)
#include "test_dlg_audio_analysis.moc"
