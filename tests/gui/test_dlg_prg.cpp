// The programmer window on the simulated board, opened over a started main
// panel: a whole programming run, the file selection's outcomes, what holds
// the MCU and the board selector and what lets them go, and the main panel's
// button that opens it.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "gui/app/cvexlo_dlg.h"
#include "support/info_box.h"
#include "support/modal_catcher.h"
#include "support/widget_lookup.h"
#include "support/window_closing.h"
#include "gui/programmer/dlg_prg.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_settings.h"

namespace sim = vexlo::sim;
using Path = std::filesystem::path;

namespace {

const QByteArray kSixteenBytes = ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
const QString kSixteenSummary = QStringLiteral("Readed  2 lines 16(0x0010) bytes\nStart=0000 End=000F");
const QString kEntryStart = QStringLiteral("MCU %1 reseted\nPut to prog mode %2");
const QString kBoth = QStringLiteral("both");
const QString kNone = QStringLiteral("none");

QString ToQt(const Path& p) { return QString::fromStdU16String(p.u16string()); }
Path ToPath(const QString& s) { return Path(s.toStdU16String()); }

// No busy time after erase and writes: a run takes milliseconds.
sim::BoardSettings Fast(sim::BoardSettings settings) {
  for (sim::DeviceSettings& d : settings.devices) {
    d.mcu.eraseBusyPolls = 0;
    d.mcu.pageBusyPolls = 0;
    d.mcu.fuseBusyPolls = 0;
  }
  return settings;
}

// The programmer with a file chooser that hands out `choice`, unless the
// test asks for the real one.
class ScriptedPrg : public dlgPrg {
 public:
  using dlgPrg::dlgPrg;

  std::optional<Path> ChooseHexFile() override {
    ++choosers;
    return realChooser ? dlgPrg::ChooseHexFile() : choice;
  }

  std::optional<Path> choice;
  bool realChooser = false;
  int choosers = 0;
};

// A started main panel on the simulated board, the programmer for one of its
// devices, and a folder for the test's HEX files.
struct Bench {
  explicit Bench(sim::BoardSettings settings = {}, std::int32_t dev = 0)
      : board(Fast(std::move(settings))),
        main(board, true),
        device(dev),
        dir(QDir::tempPath() + QStringLiteral("/vexlo-%1-XXXXXX").arg(QTest::currentTestFunction())) {
    if (!main.Start(dev) || !dir.isValid()) qFatal("the main panel did not start");
    prg = std::make_unique<ScriptedPrg>(main.panel(), board.TwGetDeviceHandle(static_cast<std::uint32_t>(dev)),
                                        dev, &main);
  }

  template <typename W>
  W* get(const char* name) {
    return FindWidget<W>(prg.get(), name);
  }
  void click(const char* button) { QTest::mouseClick(get<QPushButton>(button), Qt::LeftButton); }
  QString info() { return get<QLabel>("infoText")->text(); }
  QString shownPath() { return get<QLabel>("filePath")->text(); }
  bool ticked(const char* box) { return get<QCheckBox>(box)->isChecked(); }
  // FileCompare and ProgMCU go together: "both", "none", or the odd one out.
  QString fileButtons() {
    const bool compare = get<QPushButton>("fileCompare")->isEnabled();
    const bool program = get<QPushButton>("progMcu")->isEnabled();
    if (compare == program) return compare ? kBoth : kNone;
    return compare ? QStringLiteral("FileCompare only") : QStringLiteral("ProgMCU only");
  }
  bool selectorEnabled() { return main.findChild<QComboBox*>(QStringLiteral("boardSelector"))->isEnabled(); }
  bool resetHigh() { return board.LineLevel(static_cast<std::size_t>(device), sim::line::kReset); }

  // A file in the test's folder; null text leaves it unwritten.
  Path File(const QString& name, const QByteArray& text = {}) {
    const QString path = dir.filePath(name);
    if (!text.isNull()) {
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) qFatal("cannot write %s", qPrintable(path));
    }
    return ToPath(path);
  }
  void choose(std::optional<Path> file) {
    prg->choice = std::move(file);
    click("fileSelect");
  }
  void show() {
    prg->show();
    prg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(prg.get()));
  }

  sim::SimBoard board;
  CvexloDlg main;
  std::int32_t device;
  QTemporaryDir dir;
  std::unique_ptr<ScriptedPrg> prg;  // last: goes before the panel it holds on to
};

// Counts the paints a widget gets, to see what reaches the screen while a
// handler holds the UI thread.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace

class TestDlgPrg : public QObject {
  Q_OBJECT

 private slots:
  void programmingRun();
  void gpioBlockThatDoesNotOpen();
  void noProgrammingMode_data();
  void noProgrammingMode();
  void selectionAfterGoodLoad_data();
  void selectionAfterGoodLoad();
  void realFileChooser_data();
  void realFileChooser();
  void enterDoesNothing_data();
  void enterDoesNothing();
  void closingLetsMcuGo_data();
  void closingLetsMcuGo();
  void mainPanelOpensProgrammer_data();
  void mainPanelOpensProgrammer();
};

void TestDlgPrg::programmingRun() {
  Bench b;
  ModalCatcher user;
  QVERIFY(b.prg->Start());
  b.show();

  // Open: the selector is held, the MCU is in reset and programming mode.
  QCOMPARE(b.prg->windowTitle(), QStringLiteral("Programing MCU"));
  QVERIFY(!b.prg->windowIcon().isNull());
  QVERIFY(!b.selectorEnabled());
  QVERIFY(!b.resetHigh());
  QVERIFY(b.board.Mcu(0).InProgrammingMode());
  QVERIFY(b.ticked("pgmOk"));
  QVERIFY(!b.ticked("fileLoadOk"));
  QVERIFY2(b.info().startsWith(kEntryStart.arg(0).arg("53")), qPrintable(b.info()));
  QCOMPARE(b.fileButtons(), kNone);
  QVERIFY(b.get<QPushButton>("fileSelect")->isEnabled());
  for (const char* tick : {"pgmOk", "fileLoadOk"}) QVERIFY2(!b.get<QCheckBox>(tick)->isEnabled(), tick);

  const Path good = b.File("good.hex", kSixteenBytes);
  b.choose(good);
  QCOMPARE(b.info(), kSixteenSummary);
  QCOMPARE(b.shownPath(), ToQt(good));
  QVERIFY(b.ticked("fileLoadOk"));
  QCOMPARE(b.fileButtons(), kBoth);

  // Programming holds the UI thread; its texts and progress must be painted
  // as they come, not after it returns.
  PaintCounter infoPaints(b.get<QLabel>("infoText"));
  PaintCounter barPaints(b.get<QProgressBar>("progress"));
  b.get<QPushButton>("progMcu")->click();
  const QString programmed = QStringLiteral(
      "Start erase\nErase Finished\nAdjust len to 0x0040\nStart programming\n"
      "Programming finished\nFuses set to: Low=DE High=DD Ext=FF");
  QCOMPARE(b.info(), programmed);
  QVERIFY2(infoPaints.paints >= 3, qPrintable(QString::number(infoPaints.paints)));
  QVERIFY2(barPaints.paints >= 2, qPrintable(QString::number(barPaints.paints)));
  auto* bar = b.get<QProgressBar>("progress");
  QCOMPARE(bar->minimum(), 0);
  QCOMPARE(bar->maximum(), 64);
  QCOMPARE(bar->value(), 64);
  const std::vector<std::uint8_t>& flash = b.board.Mcu(0).Flash();
  for (std::size_t i = 0; i < 16; ++i) QCOMPARE(flash[i], std::uint8_t(i));
  QCOMPARE(flash[16], std::uint8_t{0xFF});

  // The box holds the longest report whole, in view.
  const QString boxProblem = InfoBoxProblem(*b.get<QLabel>("infoText"), true);
  QVERIFY2(boxProblem.isEmpty(), qPrintable(boxProblem));

  b.click("fileCompare");
  QCOMPARE(b.info(), QStringLiteral("Readed 0x0010 bytes\n0000: 00 01 02 03 04 05 06 07\nCompare OK"));
  QCOMPARE(bar->maximum(), 16);
  QCOMPARE(bar->value(), 16);

  QSignalSpy finished(b.prg.get(), &QDialog::finished);
  b.click("cancel");
  QCOMPARE(finished.count(), 1);
  QVERIFY(!b.prg->isVisible());
  QVERIFY(b.selectorEnabled());
  QVERIFY(b.resetHigh());
  QVERIFY(!b.board.Mcu(0).InProgrammingMode());
  QCOMPARE(b.board.OpenGpioBlocks(), 0);
  QVERIFY(user.seen.isEmpty());
}

// Nothing is touched but the open call; the main panel is usable again.
void TestDlgPrg::gpioBlockThatDoesNotOpen() {
  sim::BoardSettings settings;
  settings.devices[0].gpioOpenFails = true;
  Bench b(settings);
  const auto before = b.board.CallCounts();

  ModalCatcher user;
  QVERIFY(!b.prg->Start());

  QCOMPARE(user.Texts(), QStringList{"GPIO open ERROR\nContinue not possible"});
  QCOMPARE(user.seen[0].choices, QStringList{"OK"});
  QCOMPARE(b.prg->result(), int(QDialog::Rejected));
  QVERIFY(!b.prg->isVisible());
  QCOMPARE(b.prg->panel().Fields().info, std::string("GPIO ERROR"));
  QVERIFY(b.selectorEnabled());
  QCOMPARE(b.main.panel().BoardLockCount(), 0);
  QCOMPARE(b.board.CallCounts().gpioOpen, before.gpioOpen + 1);
  QCOMPARE(b.board.CallCounts().lineOps, before.lineOps);
  QCOMPARE(b.board.OpenGpioBlocks(), 0);
}

void TestDlgPrg::noProgrammingMode_data() {
  QTest::addColumn<int>("echo");
  QTest::newRow("no answer") << 0x00;
  QTest::newRow("another answer") << 0x52;
}

// A file still loads and shows its summary, but nothing is offered to do with it.
void TestDlgPrg::noProgrammingMode() {
  QFETCH(int, echo);
  sim::BoardSettings settings;
  settings.devices[0].mcu.progEcho = static_cast<std::uint8_t>(echo);
  Bench b(settings);
  QVERIFY(b.prg->Start());

  const QString echoHex = QStringLiteral("%1").arg(echo, 2, 16, QChar(u'0')).toUpper();
  QVERIFY2(b.info().startsWith(kEntryStart.arg(0).arg(echoHex)), qPrintable(b.info()));
  QVERIFY(!b.ticked("pgmOk"));

  b.choose(b.File("good.hex", kSixteenBytes));
  QCOMPARE(b.info(), kSixteenSummary);
  QVERIFY(b.ticked("fileLoadOk"));
  QCOMPARE(b.fileButtons(), kNone);
}

void TestDlgPrg::selectionAfterGoodLoad_data() {
  QTest::addColumn<QString>("name");      // empty: the chooser is cancelled
  QTest::addColumn<QByteArray>("text");   // null: no such file
  QTest::addColumn<QString>("info");
  QTest::addColumn<bool>("loadOk");
  QTest::addColumn<bool>("buttons");

  QTest::newRow("bad file") << "bad.hex" << QByteArray(":10000000000102030405060708090A0B0C0D0E0F79\n")
                            << "Bad HEX file" << false << false;
  // A failed open keeps the previous image, but it is no longer offered.
  QTest::newRow("chooser cancelled") << "" << QByteArray() << "File open error" << true << false;
  QTest::newRow("missing file") << "gone.hex" << QByteArray() << "File open error" << true << false;
  QTest::newRow("another good file") << "second.hex" << QByteArray(":0400100001020304E2\n:00000001FF\n")
                                     << "Readed  2 lines 4(0x0004) bytes\nStart=0000 End=0013" << true << true;
}

void TestDlgPrg::selectionAfterGoodLoad() {
  QFETCH(QString, name);
  QFETCH(QByteArray, text);
  QFETCH(QString, info);
  QFETCH(bool, loadOk);
  QFETCH(bool, buttons);
  Bench b;
  QVERIFY(b.prg->Start());
  b.choose(b.File("good.hex", kSixteenBytes));
  QCOMPARE(b.fileButtons(), kBoth);

  std::optional<Path> second;
  if (!name.isEmpty()) second = b.File(name, text);
  b.choose(second);

  QCOMPARE(b.prg->choosers, 2);
  QCOMPARE(b.info(), info);
  QCOMPARE(b.shownPath(), second ? ToQt(*second) : QString());
  QCOMPARE(b.ticked("fileLoadOk"), loadOk);
  QCOMPARE(b.fileButtons(), buttons ? kBoth : kNone);
  QVERIFY(b.ticked("pgmOk"));
}

void TestDlgPrg::realFileChooser_data() {
  QTest::addColumn<QString>("typed");  // empty: the chooser is cancelled
  QTest::addColumn<bool>("loads");
  QTest::newRow("file chosen") << QStringLiteral("Fïrmwäre β.hex") << true;
  QTest::newRow("name without suffix") << QStringLiteral("Fïrmwäre β") << true;
  QTest::newRow("cancelled") << QString() << false;
}

// The system's open-file dialog: one filter, "hex" added to a bare name, and
// a path that survives characters outside ASCII both ways.
void TestDlgPrg::realFileChooser() {
  QFETCH(QString, typed);
  QFETCH(bool, loads);
  Bench b;
  QVERIFY(b.prg->Start());
  b.show();
  const Path file = b.File(QStringLiteral("Fïrmwäre β.hex"), kSixteenBytes);
  b.prg->realChooser = true;

  ModalCatcher user;
  QStringList filters;
  QString suffix;
  int answered = 0;
  user.answer = [&](QDialog* dialog) {
    auto* chooser = qobject_cast<QFileDialog*>(dialog);
    if (chooser == nullptr || answered++ > 0 || typed.isEmpty()) {
      dialog->reject();
      return;
    }
    filters = chooser->nameFilters();
    suffix = chooser->defaultSuffix();
    chooser->selectFile(b.dir.filePath(typed));
    // From a fresh event, so that this poll has returned and can answer a
    // complaint the chooser may raise.
    QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
  };
  b.click("fileSelect");

  QCOMPARE(user.seen.size(), 1);
  if (!loads) {
    QCOMPARE(b.info(), QStringLiteral("File open error"));
    QCOMPARE(b.shownPath(), QString());
    QVERIFY(!b.ticked("fileLoadOk"));
    QCOMPARE(b.fileButtons(), kNone);
    return;
  }
  QCOMPARE(filters, QStringList{"HEX file(*.hex)"});
  QCOMPARE(suffix, QStringLiteral("hex"));
  QCOMPARE(b.info(), kSixteenSummary);
  QCOMPARE(b.shownPath(), QDir::toNativeSeparators(ToQt(file)));
  QCOMPARE(b.prg->panel().Fields().filePath, file);
  QCOMPARE(b.fileButtons(), kBoth);
}

void TestDlgPrg::enterDoesNothing_data() {
  QTest::addColumn<QString>("focus");  // empty: the dialog itself
  QTest::addColumn<int>("key");
  QTest::newRow("Return on the dialog") << "" << int(Qt::Key_Return);
  QTest::newRow("keypad Enter on the dialog") << "" << int(Qt::Key_Enter);
  QTest::newRow("Return on FileSelect") << "fileSelect" << int(Qt::Key_Return);
  QTest::newRow("Return on FileCompare") << "fileCompare" << int(Qt::Key_Return);
  QTest::newRow("Return on ProgMCU") << "progMcu" << int(Qt::Key_Return);
  QTest::newRow("Return on Cancel") << "cancel" << int(Qt::Key_Return);
}

void TestDlgPrg::enterDoesNothing() {
  QFETCH(QString, focus);
  QFETCH(int, key);
  Bench b;
  QVERIFY(b.prg->Start());
  b.choose(b.File("good.hex", kSixteenBytes));
  b.show();
  for (QPushButton* button : b.prg->findChildren<QPushButton*>()) {
    QVERIFY2(!button->autoDefault() && !button->isDefault(), qPrintable(button->objectName()));
  }
  QWidget* target = b.prg.get();
  if (!focus.isEmpty()) {
    target = b.get<QPushButton>(focus.toLatin1().constData());
    target->setFocus();
  }
  const QString before = b.info();

  QSignalSpy finished(b.prg.get(), &QDialog::finished);
  QTest::keyClick(target, static_cast<Qt::Key>(key));
  b.prg->accept();  // what a default button would reach

  QVERIFY(b.prg->isVisible());
  QCOMPARE(finished.count(), 0);
  QCOMPARE(b.info(), before);
  QCOMPARE(b.prg->choosers, 1);
  QCOMPARE(b.board.Mcu(0).Flash()[0], std::uint8_t{0xFF});  // not programmed
  QVERIFY(!b.resetHigh());
  QVERIFY(!b.selectorEnabled());
}

void TestDlgPrg::closingLetsMcuGo_data() {
  AddClosingRows("Cancel button", true);
}

void TestDlgPrg::closingLetsMcuGo() {
  QFETCH(QString, how);
  Bench b;
  QVERIFY(b.prg->Start());
  b.show();
  QCOMPARE(b.board.OpenGpioBlocks(), 1);
  QSignalSpy finished(b.prg.get(), &QDialog::finished);

  QVERIFY(EndWindow(b.prg.get(), how, "cancel", [&b] { b.prg.reset(); }));

  QVERIFY(b.selectorEnabled());
  QVERIFY(b.resetHigh());
  QVERIFY(!b.board.Mcu(0).InProgrammingMode());
  QCOMPARE(b.board.OpenGpioBlocks(), 0);
  if (!b.prg) return;

  QCOMPARE(finished.count(), 1);
  QCOMPARE(b.prg->result(), int(QDialog::Rejected));
  QVERIFY(!b.prg->isVisible());
  // Once let go, a second cancel has nothing more to release.
  const auto closes = b.board.CallCounts().gpioClose;
  b.prg->reject();
  QCOMPARE(b.board.CallCounts().gpioClose, closes);
  QCOMPARE(b.main.panel().BoardLockCount(), 0);
}

void TestDlgPrg::mainPanelOpensProgrammer_data() {
  QTest::addColumn<bool>("blockOpens");
  QTest::newRow("Board1") << true;
  QTest::newRow("Board1 whose block does not open") << false;
}

// The programmer works on the board selected in the main panel and holds its
// selector exactly while it is open.
void TestDlgPrg::mainPanelOpensProgrammer() {
  QFETCH(bool, blockOpens);
  sim::BoardSettings settings;
  settings.devices[1].gpioOpenFails = !blockOpens;
  sim::SimBoard board(Fast(settings));
  CvexloDlg main(board, true);
  QVERIFY(main.Start(1));
  auto* selector = main.findChild<QComboBox*>(QStringLiteral("boardSelector"));
  QCOMPARE(selector->currentText(), QStringLiteral("Board1"));

  struct WhileOpen {
    bool programmer = false;
    QString info;
    bool selectorEnabled = true;
    bool reset0 = false;
    bool reset1 = true;
    int openBlocks = 0;
  } open;
  ModalCatcher user;
  user.answer = [&](QDialog* dialog) {
    auto* programmer = qobject_cast<dlgPrg*>(dialog);
    open.programmer = programmer != nullptr;
    if (programmer != nullptr) {
      open.info = programmer->findChild<QLabel*>(QStringLiteral("infoText"))->text();
      open.selectorEnabled = selector->isEnabled();
      open.reset0 = board.LineLevel(0, sim::line::kReset);
      open.reset1 = board.LineLevel(1, sim::line::kReset);
      open.openBlocks = board.OpenGpioBlocks();
    }
    QTest::keyClick(dialog, Qt::Key_Escape);
  };
  QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("progMcu")), Qt::LeftButton);

  if (blockOpens) {
    QCOMPARE(user.seen.size(), 1);
    QCOMPARE(user.seen[0].title, QStringLiteral("Programing MCU"));
    QVERIFY(open.programmer);
    QVERIFY2(open.info.startsWith(kEntryStart.arg(1).arg("53")), qPrintable(open.info));
    QVERIFY(!open.selectorEnabled);
    QVERIFY(open.reset0);
    QVERIFY(!open.reset1);
    QCOMPARE(open.openBlocks, 1);
  } else {
    // The message, and no empty programmer after it.
    QCOMPARE(user.Texts(), QStringList{"GPIO open ERROR\nContinue not possible"});
    QVERIFY(!open.programmer);
  }
  QVERIFY(selector->isEnabled());
  QCOMPARE(selector->currentText(), QStringLiteral("Board1"));
  QVERIFY(board.LineLevel(1, sim::line::kReset));
  QCOMPARE(board.OpenGpioBlocks(), 0);
  QVERIFY(main.findChildren<dlgPrg*>().isEmpty());  // gone with its run
}

QTEST_MAIN(TestDlgPrg)
#include "test_dlg_prg.moc"
