// The info boxes of the main panel, the audio window and the programmer on
// the simulated board: the longest texts each window gives show whole, and
// a line longer than any box still stays one line, for scrolling to.

#include <QCoreApplication>
#include <QLabel>
#include <QtTest>
#include <memory>
#include <utility>

#include "gui/app/cvexlo_dlg.h"
#include "gui/audio/dlg_audio_eval.h"
#include "support/info_box.h"
#include "gui/programmer/dlg_prg.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_settings.h"

namespace sim = vexlo::sim;

namespace {

// A started main panel on the simulated board and, when asked, one of the
// windows it opens for device 0, shown.
struct Windows {
  explicit Windows(sim::BoardSettings settings = {}) : board(std::move(settings)), main(board, true) {
    if (!main.Start()) qFatal("the main panel did not start");
  }

  // The info box of the window named: "main", "audio" or "programmer".
  QLabel* Show(const QString& window) {
    QWidget* shown = &main;
    if (window == QLatin1String("audio")) {
      audio = std::make_unique<dlgAudioEval>(main.panel(), board.TwGetDeviceHandle(0), &main);
      if (!audio->Start()) qFatal("the audio window did not start");
      shown = audio.get();
    } else if (window == QLatin1String("programmer")) {
      programmer = std::make_unique<dlgPrg>(main.panel(), board.TwGetDeviceHandle(0), 0, &main);
      if (!programmer->Start()) qFatal("the programmer did not start");
      shown = programmer.get();
    }
    shown->show();
    if (!QTest::qWaitForWindowExposed(shown)) qFatal("%s did not show", qPrintable(window));
    auto* box = shown->findChild<QLabel*>(QStringLiteral("infoText"));
    if (box == nullptr) qFatal("%s has no info box", qPrintable(window));
    return box;
  }

  sim::SimBoard board;
  CvexloDlg main;
  std::unique_ptr<dlgAudioEval> audio;  // after the panel: they go before it
  std::unique_ptr<dlgPrg> programmer;
};

sim::BoardSettings LastOfSilent(int boards, int devices) {
  sim::BoardSettings settings;
  settings.boards = boards;
  settings.devices.assign(static_cast<std::size_t>(devices), sim::DeviceSettings{});
  settings.devices.back().mcu.readyAfterPolls = sim::kNever;
  return settings;
}

}  // namespace

class TestInfoBoxes : public QObject {
  Q_OBJECT

 private slots:
  void startUpLineShowsWhole_data();
  void startUpLineShowsWhole();
  void everyLineStaysWhole_data();
  void everyLineStaysWhole();
};

void TestInfoBoxes::startUpLineShowsWhole_data() {
  QTest::addColumn<int>("boards");
  QTest::addColumn<int>("devices");
  QTest::addColumn<QString>("line");
  QTest::newRow("one device") << 1 << 1 << "VEXLO SDK opened, found 1/1 [boards/devices] GPIO init error";
  QTest::newRow("most boards and devices")
      << 64 << 16 << "VEXLO SDK opened, found 64/16 [boards/devices] GPIO init error";
}

// The summary of a start-up whose last greeting failed, the longest the
// simulated board gives, on one line in view.
void TestInfoBoxes::startUpLineShowsWhole() {
  QFETCH(int, boards);
  QFETCH(int, devices);
  QFETCH(QString, line);
  Windows w(LastOfSilent(boards, devices));
  QLabel* box = w.Show(QStringLiteral("main"));
  QCOMPARE(box->text(), line);
  const QString problem = InfoBoxProblem(*box, true);
  QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestInfoBoxes::everyLineStaysWhole_data() {
  QTest::addColumn<QString>("window");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("inView");  // false: longer than the box, reached by scrolling

  QTest::newRow("main: command with its trace")
      << "main"
      << "Send Test cmd=FF data=FF  OK\nSPI frame len = 104\n"
         "Tx: FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \nRx: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
      << true;
  QTest::newRow("main: counts beyond any board")
      << "main" << "VEXLO SDK opened, found 2147483647/2147483647 [boards/devices] GPIO init error" << false;
  QTest::newRow("audio: an hour's recording stopped")
      << "audio"
      << "Write to file 345600000 bytes  (Lost 0 bytes)\nCaptured time 3600.000000(sec)  Sample Rate 48000.000\n"
         "Free memory\nCapture Stop success ch:7\n"
      << true;
  QTest::newRow("audio: a recording started")
      << "audio" << "Allocate 360MB (~1 hour at 48000Hz/16bits)\nCapture Start success ch 7\nPacketTime 170.667[ms]\n"
      << true;
  QTest::newRow("audio: a channel of a large device")
      << "audio" << "Select channel 63/audio channels=64\n48000hz 16bit mono=1 vol=15 pack=8192\nStatus 1" << true;
  QTest::newRow("audio: a rate of a broken clock")
      << "audio" << "Captured time 0.000001(sec)  Sample Rate 1024000000000.000\nCapture Stop success ch:0\n" << false;
  QTest::newRow("programmer: entry")
      << "programmer" << "MCU 15 reseted\nPut to prog mode 53\nFuses: Low=62 High=DF Ext=F9\nLock=FF" << true;
  QTest::newRow("programmer: a programming run")
      << "programmer"
      << "Start erase\nErase Error\nAdjust len to 0x2000\nStart programming\nProgramming finished\n"
         "Fuses set to: Low=DE High=DD Ext=FF"
      << true;
  QTest::newRow("programmer: a file of the largest counts")
      << "programmer" << "Readed  2147483647 lines 2147483647(0x7FFFFFFF) bytes\nStart=FFFF End=FFFF" << false;
}

// Whatever a window puts in its box, no line of it is broken; the longest
// texts each window gives are in view as they are.
void TestInfoBoxes::everyLineStaysWhole() {
  QFETCH(QString, window);
  QFETCH(QString, text);
  QFETCH(bool, inView);
  Windows w;
  QLabel* box = w.Show(window);
  box->setText(text);
  QCoreApplication::sendPostedEvents();  // the box follows its text's new size
  const QString problem = InfoBoxProblem(*box, inView);
  QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

QTEST_MAIN(TestInfoBoxes)
#include "test_info_boxes.moc"
