// The all-channel test window on the simulated board, opened over the audio
// evaluation window: what it shows on opening, a run that stops by itself at
// the limit, and closing it during a run while packets pour in.

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/all_chan_list.h"
#include "gui/app/cvexlo_dlg.h"
#include "core/audio/all_chan_test.h"
#include "gui/audio/cl_audio_test_all.h"
#include "gui/audio/dlg_audio_eval.h"
#include "core/handover/stream_port.h"
#include "support/modal_catcher.h"
#include "support/widget_lookup.h"
#include "support/window_closing.h"
#include "core/sdk/capture_sdk.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_settings.h"

namespace sim = vexlo::sim;
namespace sdk = vexlo::sdk;
namespace audio = vexlo::audio;
namespace handover = vexlo::handover;
namespace text = vexlo::audio::test_all_text;

namespace {

// Long enough for any run here, short of a hang.
constexpr int kHangGuardMs = 60000;
constexpr int kRows = static_cast<int>(audio::kTestChannels);

// Ten seconds of audio in half a second. Eight channels much faster than
// this starve the UI thread under the sanitizers.
sim::BoardSettings Scaled() {
  sim::BoardSettings settings;
  settings.stream.timeScale = 20;
  return settings;
}

// The lowest rate, so that the board's threads make their samples with a
// sixth of the work of 48000 Hz: at nice -20 and running behind, they would
// leave the UI thread next to nothing when other tests share the cores.
constexpr std::uint32_t kSampleRate = 8000;

QStringList Headings(const QTreeWidget* report) {
  QStringList headings;
  for (int c = 0; c < report->columnCount(); ++c) headings << report->headerItem()->text(c);
  return headings;
}

QStringList Column(const QTreeWidget* report, int column) {
  QStringList cells;
  for (int r = 0; r < report->topLevelItemCount(); ++r) cells << report->topLevelItem(r)->text(column);
  return cells;
}

// A started main panel on the simulated board and its evaluation window for
// device 0, shown; the test window is opened over it as the test needs.
struct Bench {
  Bench() : board(Scaled()), main(board, true) {
    if (!main.Start()) qFatal("the main panel did not start");
    for (std::uint32_t c = 0; c < audio::kTestChannels; ++c) {
      const sdk::TwHandle h = board.TwChannelOpen(c);
      if (board.TwSetAudioPara(h, sdk::kAudioSampleRate, kSampleRate) == 0) qFatal("channel %u refused the rate", c);
      board.TwChannelClose(h);
    }
    eval = std::make_unique<dlgAudioEval>(main.panel(), board.TwGetDeviceHandle(0), &main);
    if (!eval->Start()) qFatal("the evaluation window did not start");
    eval->show();
  }

  // The test window as the evaluation window opens it, but not run modally,
  // so that the test goes on while it is open.
  void openTest() {
    test = std::make_unique<clAudioTestAll>(eval->eval(), board, eval.get());
    test->OnInitDialog();
    test->show();
    test->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(test.get()));
  }

  QCheckBox* start() { return FindWidget<QCheckBox>(test.get(), "start"); }
  QTreeWidget* report() { return FindWidget<QTreeWidget>(test.get(), "report"); }
  QString label(const char* name) { return FindWidget<QLabel>(test.get(), name)->text(); }
  void type(const char* evalField, const QString& value) {
    QLineEdit* edit = FindWidget<QLineEdit>(eval.get(), evalField);
    edit->clear();
    QTest::keyClicks(edit, value);
  }


  // Every list cell, the time and the queue say what the logic holds.
  void compareWithLogic() {
    const audio::AllChanTest& t = test->test();
    QCOMPARE(label("secondsLeft"), QString::number(t.Fields().secondsLeft));
    QCOMPARE(label("queueText"), QString::fromStdString(t.Fields().queueText));
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < audio::kColumns; ++c) {
        QCOMPARE(report()->topLevelItem(r)->text(c),
                 QString::fromStdString(t.Fields().rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]));
      }
    }
  }

  std::uint64_t packetsCounted() const {
    std::uint64_t packets = 0;
    for (const auto& f : test->test().Stats().m_figures) packets += f.stream.Packets();
    return packets;
  }

  sim::SimBoard board;
  CvexloDlg main;
  std::unique_ptr<dlgAudioEval> eval;
  std::unique_ptr<clAudioTestAll> test;  // last: goes first, while the evaluation it measures against is whole
};

}  // namespace

class TestClAudioTestAll : public QObject {
  Q_OBJECT

 private slots:
  void opensFromEvaluationWindow();
  void runStopsByItselfAtTheLimit();
  void closingDuringARun_data();
  void closingDuringARun();
};

// TestAllChan opens the test modally with the limit as typed in the
// evaluation window, a row per channel and the headings; Enter leaves it
// open, Escape ends it.
void TestClAudioTestAll::opensFromEvaluationWindow() {
  Bench b;
  b.type("limit", QStringLiteral("5"));

  struct WhileOpen {
    int answers = 0;
    bool modal = false;
    Qt::WindowFlags flags;
    bool icon = false;
    QString seconds;
    QString queue;
    bool started = true;
    QStringList headings;
    QStringList channels;
    QList<int> widths;
    bool centred = false;
    bool sortable = true;
    bool headerClickable = true;
    bool allRowsShown = false;
    bool attached = false;
    bool openAfterEnter = false;
  } open;
  ModalCatcher user;
  user.answer = [&open](QDialog* dialog) {
    // The catcher polls on; only its first look answers.
    if (open.answers++ > 0) return;
    auto* window = qobject_cast<clAudioTestAll*>(dialog);
    if (window == nullptr) {
      dialog->reject();
      return;
    }
    open.modal = window->isModal();
    open.flags = window->windowFlags();
    open.icon = !window->windowIcon().isNull();
    open.seconds = FindWidget<QLabel>(window, "secondsLeft")->text();
    open.queue = FindWidget<QLabel>(window, "queueText")->text();
    open.started = FindWidget<QCheckBox>(window, "start")->isChecked();
    auto* report = FindWidget<QTreeWidget>(window, "report");
    open.headings = Headings(report);
    open.channels = Column(report, 0);
    open.centred = true;
    for (int c = 0; c < report->columnCount(); ++c) {
      open.widths << report->columnWidth(c);
      open.centred = open.centred && report->headerItem()->textAlignment(c) == Qt::AlignCenter;
      for (int r = 0; r < report->topLevelItemCount(); ++r) {
        open.centred = open.centred && report->topLevelItem(r)->textAlignment(c) == Qt::AlignCenter;
      }
    }
    open.sortable = report->isSortingEnabled();
    open.headerClickable = report->header()->sectionsClickable();
    const QRect last = report->visualItemRect(report->topLevelItem(report->topLevelItemCount() - 1));
    open.allRowsShown = !last.isEmpty() && last.bottom() < report->viewport()->height();
    open.attached = handover::StreamPort::AllChannels().Attached(window->test().Stats());

    QTest::keyClick(window, Qt::Key_Return);
    window->accept();  // what a default button would reach
    open.openAfterEnter = window->isVisible();
    QTest::keyClick(window, Qt::Key_Escape);
  };
  QTest::mouseClick(FindWidget<QPushButton>(b.eval.get(), "testAllChan"), Qt::LeftButton);

  QVERIFY(!user.seen.isEmpty());
  QCOMPARE(user.seen[0].title, QStringLiteral("Auido Perfomance Test All channels - board 0, SDK channels 0-7"));
  QVERIFY(open.modal);
  for (const Qt::WindowType flag : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                    Qt::WindowCloseButtonHint}) {
    QVERIFY2(open.flags.testFlag(flag), QByteArray::number(flag, 16).constData());
  }
  QVERIFY(!open.flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(open.icon);
  QCOMPARE(open.seconds, QStringLiteral("5"));  // as typed: the test clamps it only when it starts
  QCOMPARE(open.queue, QString());
  QVERIFY(!open.started);
  QCOMPARE(open.headings, (QStringList{"Chan", "Jcur", "Jmin", "Jmax", "Packets", "Drop", "Rate[B/s]"}));
  QCOMPARE(open.channels, (QStringList{"0", "1", "2", "3", "4", "5", "6", "7"}));
  QCOMPARE(open.widths, (QList<int>{text::kColumnWidths.begin(), text::kColumnWidths.end()}));
  QVERIFY(open.centred);
  QVERIFY(!open.sortable);
  QVERIFY(!open.headerClickable);
  QVERIFY(open.allRowsShown);
  QVERIFY(open.attached);
  QVERIFY(open.openAfterEnter);

  // Escape ended the test only; it is gone with its run.
  QVERIFY(b.eval->isVisible());
  QVERIFY(b.eval->findChildren<clAudioTestAll*>().isEmpty());
  QCOMPARE(b.eval->eval().Fields().limit, 5u);
  for (std::uint32_t c = 0; c < audio::kTestChannels; ++c) QVERIFY(!b.board.AudioCapturing(c));
}

// Ticked, the test captures all eight channels until each is past the limit
// (clamped to the smallest one), then clears the box and shows every
// channel's final figures and rate at once, and later notifications change
// nothing.
void TestClAudioTestAll::runStopsByItselfAtTheLimit() {
  Bench b;
  b.eval->eval().Fields().limit = 5;
  b.openTest();
  QCOMPARE(b.label("secondsLeft"), QStringLiteral("5"));

  b.start()->click();
  QCOMPARE(b.eval->eval().Fields().limit, 10u);
  // While it runs the list follows the notifications.
  QTRY_VERIFY_WITH_TIMEOUT(Column(b.report(), 4) != QStringList(kRows, QString()), kHangGuardMs);

  QTRY_VERIFY_WITH_TIMEOUT(!b.start()->isChecked(), kHangGuardMs);
  QCOMPARE(b.test->test().Fields().start, 0);
  b.compareWithLogic();  // no timer to wait for once it stopped
  QCOMPARE(b.label("secondsLeft"), QStringLiteral("0"));
  QVERIFY2(b.label("queueText").startsWith(QStringLiteral("cur: ")), qPrintable(b.label("queueText")));
  // Every row ends with its channel's final figures, all of one moment.
  static const QRegularExpression kRate(QStringLiteral("^[0-9]+\\.[0-9]{3}$"));
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < kRows; ++r) {
    const QTreeWidgetItem* row = b.report()->topLevelItem(r);
    QVERIFY2(kRate.match(row->text(text::kRateColumn)).hasMatch(), qPrintable(row->text(text::kRateColumn)));
    std::vector<std::string>& cells = rows.emplace_back();
    for (int c = 0; c < audio::kColumns; ++c) cells.push_back(row->text(c).toStdString());
  }
  // 4096-byte packets of 8000 Hz 16-bit audio: ten seconds take 40.
  QCOMPARE(QString::fromStdString(vexlo::testing::FinalListFaults(rows, kSampleRate, 40)), QString());
  for (std::uint32_t c = 0; c < audio::kTestChannels; ++c) QVERIFY(!b.board.AudioCapturing(c));

  // Notifications still waiting when it stopped are handled without effect.
  QTest::qWait(50);
  b.compareWithLogic();
  QVERIFY(!b.start()->isChecked());
  QVERIFY(b.test->isVisible());
}

void TestClAudioTestAll::closingDuringARun_data() {
  AddClosingRows(nullptr, true);
}

// Closed during a run, while the evaluation window captures too: nothing
// hangs, no channel of the board captures any more, and packets that still
// come through the test's port reach nobody.
void TestClAudioTestAll::closingDuringARun() {
  QFETCH(QString, how);
  Bench b;
  b.type("limit", QStringLiteral("3600"));
  FindWidget<QCheckBox>(b.eval.get(), "start")->click();
  QVERIFY(b.eval->eval().Capturing());
  b.openTest();
  b.start()->click();
  QTRY_VERIFY_WITH_TIMEOUT(b.packetsCounted() > 50, kHangGuardMs);

  QSignalSpy finished(b.test.get(), &QDialog::finished);
  QVERIFY(EndWindow(b.test.get(), how, nullptr, [&b] { b.test.reset(); }));

  // The test's captures ended; the evaluation window's own goes on.
  const std::uint32_t own = audio::StreamChannelOf(b.eval->eval().ChannelIndex());
  for (std::uint32_t c = 0; c < audio::kTestChannels; ++c) {
    QVERIFY2(b.board.AudioCapturing(c) == (c == own), qPrintable(QString::number(c)));
  }
  QVERIFY(b.eval->isVisible());
  QVERIFY(b.eval->eval().Capturing());

  // The stream callback is still registered with the test's port: a capture
  // started now hands its packets to that port, which passes them to nobody.
  const sdk::TwHandle raw = b.board.TwChannelOpen(0);
  QVERIFY(b.board.TwStartAudioCapture(raw) != 0);
  if (b.test) {
    QCOMPARE(finished.count(), 1);
    QVERIFY(!b.test->isVisible());
    QVERIFY(!b.start()->isChecked());
    QVERIFY(!handover::StreamPort::AllChannels().Attached(b.test->test().Stats()));
    for (const auto& f : b.test->test().Stats().m_figures) QCOMPARE(f.channelHandle, sdk::TwHandle{0});
    // The stop showed each channel's rate.
    for (const QString& rate : Column(b.report(), text::kRateColumn)) QVERIFY(!rate.isEmpty());
    b.compareWithLogic();
    const std::uint64_t packets = b.packetsCounted();
    QTest::qWait(100);
    QCOMPARE(b.packetsCounted(), packets);
    b.compareWithLogic();
  } else {
    // Under AddressSanitizer a packet reaching the destroyed window fails here.
    QTest::qWait(100);
  }
  QVERIFY(b.board.TwStopAudioCapture(raw) != 0);
  b.board.TwChannelClose(raw);
  // And the evaluation window stops its capture as it started it.
  FindWidget<QCheckBox>(b.eval.get(), "start")->click();
  QVERIFY(!b.eval->eval().Capturing());
  QVERIFY2(QString::fromStdString(b.eval->eval().Fields().info).contains(QStringLiteral("Capture Stop success")),
           b.eval->eval().Fields().info.c_str());
}

QTEST_MAIN(TestClAudioTestAll)
#include "test_cl_audio_test_all.moc"
