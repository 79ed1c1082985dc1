// The main control panel window on the simulated board: what start-up shows,
// what the buttons do to the fields, how bad numbers are refused, and the
// keys and menus that must or must not end the panel.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <array>
#include <utility>
#include <vector>

#include "gui/app/cvexlo_dlg.h"
#include "core/app/panel_texts.h"
#include "support/modal_catcher.h"
#include "support/widget_lookup.h"
#include "support/window_closing.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_settings.h"

namespace sim = vexlo::sim;

namespace {

// The simulated board and the panel on it.
struct Panel {
  // Leaves Start to the test, since some tests pass it a board number or expect it to fail. The
  // settings are taken by value, so each test can change its own copy before the board is built
  // from them.
  explicit Panel(sim::BoardSettings settings = {}, bool simulated = true)
      : board(std::move(settings)), dlg(board, simulated) {}

  template <typename W>
  W* get(const char* name) {
    return FindWidget<W>(&dlg, name);
  }
  // Sends a real mouse click rather than calling a slot, so a disabled button ignores it. The rows
  // for disabled buttons can therefore use the same path as the others.
  void click(const char* button) { QTest::mouseClick(get<QPushButton>(button), Qt::LeftButton); }
  QString info() { return get<QLabel>("infoText")->text(); }
  QStringList items(const char* combo) {
    QStringList texts;
    auto* box = get<QComboBox>(combo);
    for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    return texts;
  }
  // Sets a field the way the user would leave it: an index for a list, text for an edit.
  void set(const QString& field, const QString& value) {
    // Held in a local so that the pointer from constData() stays valid for the lookup below.
    const QByteArray name = field.toLatin1();
    // A name without a combo box gives null here and is then looked up as a line edit, so one
    // "name=value" form serves both kinds of field.
    if (auto* combo = dlg.findChild<QComboBox*>(field)) {
      combo->setCurrentIndex(value.toInt());
    } else {
      get<QLineEdit>(name.constData())->setText(value);
    }
  }
  // Tries combo box, label and line edit in turn. A combo box answers with its text, not its
  // index: after set("boardSelector", "1") this returns "Board1".
  QString shown(const QString& field) {
    if (auto* combo = dlg.findChild<QComboBox*>(field)) return combo->currentText();
    if (auto* label = dlg.findChild<QLabel*>(field)) return label->text();
    return get<QLineEdit>(field.toLatin1().constData())->text();
  }
  // Keys and focus need an active window, so tests that type or move the focus call this after
  // Start.
  void showAndActivate() {
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
  }

  // Declared before the dialog, which is built on it and must be destroyed first. Swapping the two
  // members would hand the dialog a board that is not yet constructed.
  sim::SimBoard board;
  CvexloDlg dlg;
};

// Replaces the default devices with one for each entry, in order, so position n in the list is
// Mcu(n) and entry n of the board selector. The number of boards keeps its default.
sim::BoardSettings WithDevices(std::vector<sim::McuSettings> mcus) {
  sim::BoardSettings settings;
  settings.devices.clear();
  for (const sim::McuSettings& mcu : mcus) {
    sim::DeviceSettings device;
    device.mcu = mcu;
    settings.devices.push_back(device);
  }
  return settings;
}

// Gives a device a version that can be recognised on the panel: Version(3, 4) is shown as "v.3.4".
sim::McuSettings Version(std::uint8_t major, std::uint8_t minor) {
  sim::McuSettings mcu;
  mcu.version = {major, minor};
  return mcu;
}

// A device that never reports ready, so a command to it uses up all its polls and ends in an
// error.
sim::McuSettings Silent() {
  sim::McuSettings mcu;
  mcu.readyAfterPolls = sim::kNever;
  return mcu;
}

const QString kPositiveInteger = QStringLiteral("Enter a positive integer.");

}  // namespace

// Each test builds its own Panel, so call counts and fields start afresh for every data row. A
// slot ending in _data supplies the rows of the test with the same name.
class TestCvexloDlg : public QObject {
  Q_OBJECT

 private slots:
  void startUpShowsDiscoveredBoards();
  void startSelectsInitialBoard_data();
  void startSelectsInitialBoard();
  void fatalStartShowsMessageAndGivesUp_data();
  void fatalStartShowsMessageAndGivesUp();

  void framedCommandShowsResultAndTrace();
  void commandGoesToSelectedBoardOnly();
  void failingCommandReportsError();
  void buttonsRunTheirOperation_data();
  void buttonsRunTheirOperation();
  void fieldsRoundTripThroughHandler();

  void numericFieldRule_data();
  void numericFieldRule();
  void rejectedNumberLeavesLaterFieldsUnread();

  void boardSelectorLockNests();

  void enterDoesNothing_data();
  void enterDoesNothing();
  void teardownReleasesSdkOnce_data();
  void teardownReleasesSdkOnce();
  void aboutBoxOpens_data();
  void aboutBoxOpens();
};

void TestCvexloDlg::startUpShowsDiscoveredBoards() {
  Panel p;
  QVERIFY(p.dlg.Start());

  // The default settings hold one board with two devices. The selector lists devices, hence two
  // "Board" entries below for the one board counted here.
  QCOMPARE(p.info(), QStringLiteral("VEXLO SDK opened, found 1/2 [boards/devices] GPIO inited"));
  QCOMPARE(p.items("boardSelector"), (QStringList{"Board0", "Board1"}));
  QCOMPARE(p.get<QComboBox>("boardSelector")->currentIndex(), 0);
  QVERIFY(p.get<QComboBox>("boardSelector")->isEnabled());
  QCOMPARE(p.shown("versionText"), QStringLiteral("v.1.12"));
  QVERIFY(p.get<QCheckBox>("unlock89Check")->isChecked());
  QVERIFY(!p.get<QCheckBox>("mezPresent")->isChecked());
  QCOMPARE(p.shown("statusText"), QString());
  QCOMPARE(p.shown("packetLen"), QStringLiteral("128"));
  QCOMPARE(p.shown("attValue"), QStringLiteral("0"));
  QCOMPARE(p.dlg.windowTitle(), QStringLiteral("vexlo demo1 (simulated board)"));
  QVERIFY(!p.dlg.windowIcon().isNull());

  const QStringList leds{"Off", "SlowBL", "FastB", "On"};
  QCOMPARE(p.items("ledGreen"), leds);
  QCOMPARE(p.items("ledRed"), leds);
  QCOMPARE(p.items("attChannel"), (QStringList{"0", "1", "2", "3", "4", "5", "6", "7"}));

  // Display-only boxes and the two buttons with nothing behind them.
  for (const char* name : {"mezPresent", "unlock89Check"}) QVERIFY2(!p.get<QCheckBox>(name)->isEnabled(), name);
  for (const char* name : {"getSts", "spiStart"}) QVERIFY2(!p.get<QPushButton>(name)->isEnabled(), name);

  // This panel is never started, so the title has to be right from construction on. Only the
  // simulated flag differs from the panel above.
  Panel real(sim::BoardSettings{}, false);
  QCOMPARE(real.dlg.windowTitle(), QStringLiteral("vexlo demo1"));
}

void TestCvexloDlg::startSelectsInitialBoard_data() {
  QTest::addColumn<int>("requested");
  QTest::addColumn<int>("selected");
  // Index 1 is the last valid one with the two default devices, which makes 2 in the next row the
  // first that is out of range.
  QTest::newRow("second board") << 1 << 1;
  QTest::newRow("absent board keeps the first") << 2 << 0;
  QTest::newRow("negative keeps the first") << -1 << 0;
}

void TestCvexloDlg::startSelectsInitialBoard() {
  QFETCH(int, requested);
  QFETCH(int, selected);
  Panel p;
  QVERIFY(p.dlg.Start(requested));
  QCOMPARE(p.get<QComboBox>("boardSelector")->currentIndex(), selected);
  // The member has to agree with the list, because commands take their target from the fields.
  QCOMPARE(p.dlg.panel().Fields().boardIndex, selected);
}

void TestCvexloDlg::fatalStartShowsMessageAndGivesUp_data() {
  QTest::addColumn<bool>("initFails");
  QTest::addColumn<int>("boards");
  QTest::addColumn<int>("devices");
  QTest::addColumn<QString>("message");
  QTest::addColumn<unsigned>("uninits");
  const QString sdkFailed = QStringLiteral("VEXLO SDK failed\nContinue not possible");
  const QString noBoards = QStringLiteral("No Boards found\nContinue not possible");
  // An SDK that did not open must not be released, hence 0 releases here. In the two rows below it
  // did open, so giving up has to release it once.
  QTest::newRow("SDK does not open") << true << 1 << 2 << sdkFailed << 0u;
  QTest::newRow("no device") << false << 1 << 0 << noBoards << 1u;
  // Either count at zero is fatal: one device without a board gives the same message as one board
  // without a device.
  QTest::newRow("no board") << false << 0 << 1 << noBoards << 1u;
}

void TestCvexloDlg::fatalStartShowsMessageAndGivesUp() {
  QFETCH(bool, initFails);
  QFETCH(int, boards);
  QFETCH(int, devices);
  QFETCH(QString, message);
  QFETCH(unsigned, uninits);
  sim::BoardSettings settings;
  settings.sdk.initFails = initFails;
  settings.boards = boards;
  // Cuts the default list of two devices down to the wanted count, so 0 leaves none and 2 leaves
  // it as it is.
  settings.devices.resize(static_cast<std::size_t>(devices));
  Panel p(settings);

  // Must exist before Start, because the message box is modal and Start does not return until
  // something has answered it.
  ModalCatcher user;
  QVERIFY(!p.dlg.Start());

  QCOMPARE(user.seen.size(), 1);
  QCOMPARE(user.seen[0].text, message);
  QCOMPARE(user.seen[0].choices, QStringList{"OK"});
  QVERIFY(!p.dlg.isVisible());
  QCOMPARE(p.dlg.result(), int(QDialog::Rejected));
  QCOMPARE(p.board.CallCounts().uninit, uninits);
  // With the SDK closed, start-up has to stop before it asks for the number of boards.
  if (initFails) QCOMPARE(p.board.CallCounts().boardCount, 0u);
  // A later close leaves the SDK alone.
  p.dlg.reject();
  // The expected count is the same as before the reject: still 0 if the SDK never opened, still 1
  // if start-up had already released it.
  QCOMPARE(p.board.CallCounts().uninit, uninits);
}

void TestCvexloDlg::framedCommandShowsResultAndTrace() {
  Panel p;
  QVERIFY(p.dlg.Start());
  // Start-up has already put v.1.12 here. Without clearing it, the check at the end would pass
  // even if the command never wrote the label.
  p.get<QLabel>("versionText")->clear();

  p.click("getVer");

  // Command byte, one ready poll, major, minor, echo.
  QVERIFY2(p.info().startsWith(QStringLiteral("GET_VERSION OK\nSPI frame len = 5\nTx: 06 00 00 00 00 \nRx: ")),
           qPrintable(p.info()));
  // The last four of the five received bytes: F5 for the ready poll, then 01 and 0C, which are
  // version 1.12, then 06 echoing the command. The byte received during the command itself is left
  // unchecked.
  QVERIFY2(p.info().endsWith(QStringLiteral("F5 01 0C 06 ")), qPrintable(p.info()));
  // Three line breaks separate four lines: result, frame length, Tx and Rx.
  QCOMPARE(p.info().count(u'\n'), 3);
  QCOMPARE(p.shown("versionText"), QStringLiteral("v.1.12"));
  // Whatever GPIO block the command opened must be closed again when the handler returns.
  QCOMPARE(p.board.OpenGpioBlocks(), 0);
}

void TestCvexloDlg::commandGoesToSelectedBoardOnly() {
  // Three different versions, so the label alone tells which device answered.
  Panel p(WithDevices({Version(1, 12), Version(3, 4), Version(2, 7)}));
  QVERIFY(p.dlg.Start());
  QCOMPARE(p.shown("versionText"), QStringLiteral("v.2.7"));  // the last device greeted
  // Counted after Start, since greeting the devices already runs commands on them. The differences
  // below then belong to the one click.
  std::array<std::uint32_t, 3> before{};
  for (std::size_t d = 0; d < 3; ++d) before[d] = p.board.Mcu(d).CommandsDone();

  p.get<QComboBox>("boardSelector")->setCurrentIndex(1);
  p.click("getVer");

  QCOMPARE(p.shown("versionText"), QStringLiteral("v.3.4"));
  QCOMPARE(p.board.Mcu(0).CommandsDone(), before[0]);
  // Exactly one more command here and none on the neighbours shows that the selection alone
  // decides where a command goes.
  QCOMPARE(p.board.Mcu(1).CommandsDone(), before[1] + 1);
  QCOMPARE(p.board.Mcu(2).CommandsDone(), before[2]);
  QCOMPARE(p.shown("boardSelector"), QStringLiteral("Board1"));
}

void TestCvexloDlg::failingCommandReportsError() {
  // The first device answers and the second stays silent, so start-up still succeeds but its text
  // ends with an error.
  Panel p(WithDevices({Version(1, 12), Silent()}));
  QVERIFY(p.dlg.Start());
  // Only the last device's version greeting is reported; the label and the
  // box keep what the first device gave them.
  QCOMPARE(p.info(), QStringLiteral("VEXLO SDK opened, found 1/2 [boards/devices] GPIO init error"));
  QCOMPARE(p.shown("versionText"), QStringLiteral("v.1.12"));
  QVERIFY(p.get<QCheckBox>("unlock89Check")->isChecked());

  p.get<QComboBox>("boardSelector")->setCurrentIndex(1);
  p.click("getVer");
  // Command byte, a hundred unanswered polls, two reply bytes, echo.
  QVERIFY2(p.info().startsWith(QStringLiteral("GET_VERSION ERROR\nSPI frame len = 104\nTx: ")),
           qPrintable(p.info()));
  // A failed version query empties the label, so the first device's version is not left standing
  // for the second one.
  QCOMPARE(p.shown("versionText"), QString());

  p.click("unlock89Button");
  // Two bytes fewer than the 104 above, because this command has no version bytes to read: 104 - 2
  // = 102.
  QVERIFY2(p.info().startsWith(QStringLiteral("UNLCK89_CMD ERROR\nSPI frame len = 102\n")), qPrintable(p.info()));
  // Unlike the version label, the box keeps its earlier state when its command fails.
  QVERIFY(p.get<QCheckBox>("unlock89Check")->isChecked());
  QCOMPARE(p.board.OpenGpioBlocks(), 0);
}

void TestCvexloDlg::buttonsRunTheirOperation_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QStringList>("fields");  // "name=value" set before the click
  // Compared as a prefix only. Rows that end in "SPI frame len = " leave the length and the trace
  // open, since these depend on the polling.
  QTest::addColumn<QString>("infoStart");
  QTest::addColumn<bool>("opensGpio");
  QTest::addColumn<QString>("field");  // a field to look at afterwards, if any
  QTest::addColumn<QString>("fieldShows");

  const QString startUp = QStringLiteral("VEXLO SDK opened, found 1/2 [boards/devices] GPIO inited");
  QTest::newRow("ResetMCU") << "resetMcu" << QStringList{} << "MCU reseted" << true << "" << "";
  QTest::newRow("StuckRst0") << "stuckRst0" << QStringList{} << "MCU stuck 0" << true << "" << "";
  QTest::newRow("GetACK") << "getAck" << QStringList{} << "ACK=1" << true << "" << "";
  QTest::newRow("SetBrdMzn") << "setBrdMzn" << QStringList{"ledGreen=3", "ledRed=1"}
                             << "Board Led set to DD\nSPI frame len = " << true << "ledGreen" << "On";
  QTest::newRow("GetMezSt") << "getMezSt" << QStringList{} << "Get mez OK PRSNT=01\nSPI frame len = " << true
                            << "" << "";
  QTest::newRow("TestA1") << "testA1" << QStringList{} << "TestA1 OK (0x5A)\nSPI frame len = " << true << ""
                          << "";
  QTest::newRow("UnLock89") << "unlock89Button" << QStringList{} << "UNLCK89_CMD OK\nSPI frame len = " << true
                            << "" << "";
  // 300 is above the limit, and the field shows 127 afterwards: the handler writes the limited
  // value back to the panel, not only to the device.
  QTest::newRow("SetAttSC limits to 127")
      << "setAttSC" << QStringList{"attChannel=2", "attValue=300"} << "SET_SINGLE_CHANNEL_VOLUME OK\nSPI frame len = "
      << true << "attValue" << "127";
  // The data value is " 0" with a leading blank, which is accepted and reported as 00. The command
  // 6 is written back to its field in two digits, as 06.
  QTest::newRow("SendCmd rewrites its fields")
      << "sendCmd" << QStringList{"cmdText=6", "dataText= 0"} << "Send Test cmd=06 data=00  OK\nSPI frame len = "
      << true << "cmdText" << "06";
  // The GPIO block is opened even though the parameters are then refused, hence true. Naming
  // infoText as the field compares the whole text, so no frame trace may follow the refusal.
  QTest::newRow("SendCmd with empty fields") << "sendCmd" << QStringList{} << "Test cmd BAD params" << true
                                             << "infoText" << "Test cmd BAD params";
  // Nothing to clock: these are disabled. Audio and ProgMCU open their
  // windows, tried with those windows' tests.
  QTest::newRow("GetSts is disabled") << "getSts" << QStringList{} << startUp << false << "" << "";
  QTest::newRow("SPI start is disabled") << "spiStart" << QStringList{} << startUp << false << "" << "";
}

void TestCvexloDlg::buttonsRunTheirOperation() {
  QFETCH(QString, button);
  QFETCH(QStringList, fields);
  QFETCH(QString, infoStart);
  QFETCH(bool, opensGpio);
  QFETCH(QString, field);
  QFETCH(QString, fieldShows);
  Panel p;
  QVERIFY(p.dlg.Start());
  // Splits at the first "=" only and keeps everything after it, so the leading blank of "dataText=
  // 0" reaches the field.
  for (const QString& assignment : fields) p.set(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
  // Taken after Start, so that only openings caused by the click count.
  const std::uint32_t opensBefore = p.board.CallCounts().gpioOpen;

  // No row expects a message box. The catcher is here so that an unexpected one is recorded and
  // fails the check below.
  ModalCatcher user;
  p.click(button.toLatin1().constData());

  QVERIFY2(p.info().startsWith(infoStart), qPrintable(p.info()));
  QCOMPARE(p.board.CallCounts().gpioOpen > opensBefore, opensGpio);
  QCOMPARE(p.board.OpenGpioBlocks(), 0);
  QVERIFY(user.seen.isEmpty());
  if (!field.isEmpty()) QCOMPARE(p.shown(field), fieldShows);
}

// A handler that changes only the info box reads every field into its member
// and writes it back unchanged.
void TestCvexloDlg::fieldsRoundTripThroughHandler() {
  Panel p;
  QVERIFY(p.dlg.Start());
  // The values differ from what start-up shows, such as 77 instead of 128 for packetLen, so a
  // field that was not read would be noticed. "zz" is no number, but this handler only carries it
  // through as text.
  const QList<std::pair<QString, QString>> fields{
      {"ledGreen", "2"}, {"ledRed", "1"},   {"boardSelector", "1"}, {"packetLen", "77"},
      {"attChannel", "4"}, {"attValue", "9"}, {"cmdText", "zz"},      {"dataText", "q"},
  };
  for (const auto& [name, value] : fields) p.set(name, value);
  // The user cannot edit these labels and boxes, so the test sets them directly. The handler reads
  // them into members like the others, and would overwrite them with old values if it did not.
  p.get<QLabel>("versionText")->setText("v.9.9");
  p.get<QLabel>("statusText")->setText("busy");
  p.get<QCheckBox>("mezPresent")->setChecked(true);
  p.get<QCheckBox>("unlock89Check")->setChecked(false);

  p.click("getAck");

  QCOMPARE(p.info(), QStringLiteral("ACK=1"));
  const auto& panel = p.dlg.panel();
  QCOMPARE(panel.Fields().ledGreen, 2);
  QCOMPARE(panel.Fields().ledRed, 1);
  QCOMPARE(panel.Fields().boardIndex, 1);
  QCOMPARE(panel.Fields().packetLen, 77u);
  QCOMPARE(panel.Fields().mezPresent, 1);
  QCOMPARE(panel.Fields().versionText, std::string("v.9.9"));
  QCOMPARE(panel.Fields().statusText, std::string("busy"));
  QCOMPARE(panel.Fields().unlock89, 0);
  QCOMPARE(panel.Fields().attChannel, 4);
  QCOMPARE(panel.Fields().attValue, 9u);
  QCOMPARE(panel.Fields().cmdText, std::string("zz"));
  QCOMPARE(panel.Fields().dataText, std::string("q"));

  // The second half of the round trip: the widgets after the handler's write-back. Index 2 in Off,
  // SlowBL, FastB, On is "FastB".
  QCOMPARE(p.shown("ledGreen"), QStringLiteral("FastB"));
  QCOMPARE(p.shown("ledRed"), QStringLiteral("SlowBL"));
  QCOMPARE(p.shown("boardSelector"), QStringLiteral("Board1"));
  QCOMPARE(p.shown("packetLen"), QStringLiteral("77"));
  QCOMPARE(p.shown("attChannel"), QStringLiteral("4"));
  QCOMPARE(p.shown("attValue"), QStringLiteral("9"));
  QCOMPARE(p.shown("cmdText"), QStringLiteral("zz"));
  QCOMPARE(p.shown("dataText"), QStringLiteral("q"));
  QCOMPARE(p.shown("versionText"), QStringLiteral("v.9.9"));
  QCOMPARE(p.shown("statusText"), QStringLiteral("busy"));
  QVERIFY(p.get<QCheckBox>("mezPresent")->isChecked());
  QVERIFY(!p.get<QCheckBox>("unlock89Check")->isChecked());
}

void TestCvexloDlg::numericFieldRule_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("accepted");
  // Used by accepted rows only. The 0 in refused rows is a filler and is never compared.
  QTest::addColumn<std::uint32_t>("value");
  QTest::newRow("digits") << "42" << true << 42u;
  QTest::newRow("blanks around") << " \t7 " << true << 7u;
  QTest::newRow("zero") << "0" << true << 0u;
  QTest::newRow("leading zeros") << "007" << true << 7u;
  // 2^32 - 1 is the top of the range. The next row is one higher and must be refused, not wrapped
  // round to 0.
  QTest::newRow("largest 32-bit") << "4294967295" << true << 4294967295u;
  QTest::newRow("one past 32 bits") << "4294967296" << false << 0u;
  QTest::newRow("far past 32 bits") << "99999999999999999999999" << false << 0u;
  // An empty field is refused; it does not count as 0, although a typed 0 is accepted.
  QTest::newRow("empty") << "" << false << 0u;
  QTest::newRow("blanks only") << "   " << false << 0u;
  QTest::newRow("letters") << "abc" << false << 0u;
  QTest::newRow("trailing letter") << "12a" << false << 0u;
  QTest::newRow("minus") << "-1" << false << 0u;
  // A sign is refused even where the number itself would fit.
  QTest::newRow("plus") << "+5" << false << 0u;
  QTest::newRow("inner blank") << "1 2" << false << 0u;
  QTest::newRow("hex") << "0x10" << false << 0u;
  QTest::newRow("fraction") << "1.5" << false << 0u;
}

// Reading the fields stops at a refused number: the fields bound before it
// are read, it and those after it are not.
void TestCvexloDlg::numericFieldRule() {
  QFETCH(QString, text);
  QFETCH(bool, accepted);
  QFETCH(std::uint32_t, value);
  Panel p;
  QVERIFY(p.dlg.Start());
  // The fields are bound in the order boardSelector, packetLen, attChannel, cmdText. One valid
  // field before the tested number and two after it show where reading stopped.
  p.set("boardSelector", "1");
  p.set("packetLen", text);
  p.set("attChannel", "3");
  p.set("cmdText", "A5");
  auto& panel = p.dlg.panel();

  ModalCatcher user;
  // Called directly instead of through a button, so no operation runs and no write-back follows
  // that could hide what was read.
  p.dlg.ReadFields();

  QCOMPARE(panel.Fields().boardIndex, 1);
  if (accepted) {
    QVERIFY(user.seen.isEmpty());
    QCOMPARE(panel.Fields().packetLen, value);
    QCOMPARE(panel.Fields().attChannel, 3);
    QCOMPARE(panel.Fields().cmdText, std::string("A5"));
  } else {
    // A single message, because reading ends at the first refused number.
    QCOMPARE(user.Texts(), QStringList{kPositiveInteger});
    QCOMPARE(user.seen[0].choices, QStringList{"OK"});
    // 128, 0 and the empty text are the start-up values, so these members were left alone.
    QCOMPARE(panel.Fields().packetLen, 128u);
    QCOMPARE(panel.Fields().attChannel, 0);
    QCOMPARE(panel.Fields().cmdText, std::string());
  }
}

void TestCvexloDlg::rejectedNumberLeavesLaterFieldsUnread() {
  Panel p;
  QVERIFY(p.dlg.Start());
  p.set("packetLen", "64");
  p.set("attChannel", "5");
  // attValue is bound after packetLen and attChannel and before the two text fields, so 64 and 5
  // are read while "12" and "34" are not.
  p.set("attValue", "abc");
  p.set("cmdText", "12");
  p.set("dataText", "34");
  auto& panel = p.dlg.panel();

  ModalCatcher user;
  p.click("setAttSC");

  QCOMPARE(user.Texts(), QStringList{kPositiveInteger});
  // The handler ran on with the values read before the refused field...
  QVERIFY2(p.info().startsWith(QStringLiteral("SET_SINGLE_CHANNEL_VOLUME OK")), qPrintable(p.info()));
  // Channel 5 was read before the refusal, but the attenuation is still the member's old 0, and
  // that is what the device holds.
  QCOMPARE(p.board.Mcu(0).Attenuation(5), std::uint8_t{0});
  QCOMPARE(panel.Fields().packetLen, 64u);
  QCOMPARE(panel.Fields().attChannel, 5);
  // ...and the refused field and those after it show the members again.
  QCOMPARE(panel.Fields().cmdText, std::string());
  // The write-back replaces the refused "abc" with the member's value, so the panel again shows
  // what it would use.
  QCOMPARE(p.shown("attValue"), QStringLiteral("0"));
  QCOMPARE(p.shown("cmdText"), QString());
  QCOMPARE(p.shown("dataText"), QString());
  QCOMPARE(p.shown("packetLen"), QStringLiteral("64"));
  QCOMPARE(p.shown("attChannel"), QStringLiteral("5"));
}

void TestCvexloDlg::boardSelectorLockNests() {
  Panel p;
  QVERIFY(p.dlg.Start());
  auto* selector = p.get<QComboBox>("boardSelector");
  selector->setCurrentIndex(1);
  auto& panel = p.dlg.panel();

  // Locks are counted: after two locks and one unlock one is still held, so the selector stays
  // disabled until the second unlock.
  panel.LockBoardSelector();
  QVERIFY(!selector->isEnabled());
  panel.LockBoardSelector();
  panel.UnlockBoardSelector();
  QVERIFY(!selector->isEnabled());
  panel.UnlockBoardSelector();
  QVERIFY(selector->isEnabled());
  // Locking and unlocking must not move the selection, or later commands would go to another
  // device.
  QCOMPARE(selector->currentIndex(), 1);

  // A handler's write-back while locked keeps it locked.
  panel.LockBoardSelector();
  // The handler writes all fields back, the selector among them, which must neither enable it nor
  // change its index while the lock is held.
  p.click("getAck");
  QVERIFY(!selector->isEnabled());
  QCOMPARE(selector->currentIndex(), 1);
}

void TestCvexloDlg::enterDoesNothing_data() {
  QTest::addColumn<QString>("focus");  // empty: the panel itself
  QTest::addColumn<int>("key");
  QTest::newRow("Return on the panel") << "" << int(Qt::Key_Return);
  QTest::newRow("keypad Enter on the panel") << "" << int(Qt::Key_Enter);
  QTest::newRow("Return in the command field") << "cmdText" << int(Qt::Key_Return);
  QTest::newRow("Return in the attenuation field") << "attValue" << int(Qt::Key_Return);
  QTest::newRow("Return on the GetVer button") << "getVer" << int(Qt::Key_Return);
  QTest::newRow("Return on the board selector") << "boardSelector" << int(Qt::Key_Return);
}

void TestCvexloDlg::enterDoesNothing() {
  QFETCH(QString, focus);
  QFETCH(int, key);
  Panel p;
  QVERIFY(p.dlg.Start());
  p.showAndActivate();
  // In a dialog Enter presses the default button, and a focused auto-default button becomes that
  // button. A newly added button has to have both switched off, or Enter would run it.
  for (QPushButton* button : p.dlg.findChildren<QPushButton*>()) {
    QVERIFY2(!button->autoDefault() && !button->isDefault(), qPrintable(button->objectName()));
  }
  const QString before = p.info();
  const std::uint32_t opensBefore = p.board.CallCounts().gpioOpen;
  QWidget* target = &p.dlg;
  if (!focus.isEmpty()) {
    target = p.dlg.findChild<QWidget*>(focus);
    QVERIFY(target != nullptr);
    target->setFocus();
  }

  QSignalSpy finished(&p.dlg, &QDialog::finished);
  // A key that the focused widget does not use travels up to the dialog, so these rows also cover
  // the panel's own handling of Enter.
  QTest::keyClick(target, static_cast<Qt::Key>(key));
  p.dlg.accept();  // what a default button would reach

  QVERIFY(p.dlg.isVisible());
  QCOMPARE(finished.count(), 0);
  QCOMPARE(p.info(), before);
  QCOMPARE(p.board.CallCounts().gpioOpen, opensBefore);
  // No release of the SDK: Enter has not ended the panel behind the still visible window.
  QCOMPARE(p.board.CallCounts().uninit, 0u);
}

void TestCvexloDlg::teardownReleasesSdkOnce_data() {
  AddClosingRows("Cancel button", false);
}

void TestCvexloDlg::teardownReleasesSdkOnce() {
  QFETCH(QString, how);
  Panel p;
  QVERIFY(p.dlg.Start());
  p.showAndActivate();
  QSignalSpy finished(&p.dlg, &QDialog::finished);

  // The last argument is the step that would destroy the window. It is empty here because the
  // dialog is a member of p and cannot be deleted on its own.
  QVERIFY(EndWindow(&p.dlg, how, "cancel", [] {}));

  QVERIFY(!p.dlg.isVisible());
  QCOMPARE(finished.count(), 1);
  QCOMPARE(p.dlg.result(), int(QDialog::Rejected));
  // Whichever way the window was closed, the SDK is released exactly once, and the second reject
  // below must not release it again.
  QCOMPARE(p.board.CallCounts().uninit, 1u);
  QVERIFY(!p.board.SdkOpen());
  p.dlg.reject();
  QCOMPARE(p.board.CallCounts().uninit, 1u);
}

void TestCvexloDlg::aboutBoxOpens_data() {
  QTest::addColumn<bool>("byMenu");  // else by F1
  QTest::newRow("context menu") << true;
  QTest::newRow("F1") << false;
}

void TestCvexloDlg::aboutBoxOpens() {
  QFETCH(bool, byMenu);
  Panel p;
  QVERIFY(p.dlg.Start());
  p.showAndActivate();

  // The text names the menu entry to pick. The catcher has to be in place before the menu opens,
  // since both the menu and the box wait for an answer.
  ModalCatcher user(QStringLiteral("&About vexlo..."));
  if (byMenu) {
    // A right click on a group box falls through to the panel's menu.
    QWidget* group = p.get<QWidget>("miscGroup");
    // Carries the position both relative to the group box and on the screen, because the widget
    // that finally handles the event is its parent.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), group->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(group, &event);
  } else {
    QTest::keyClick(&p.dlg, Qt::Key_F1);
  }
  // With the context menu, the menu itself is seen first and has no title. Waiting for a titled
  // last entry makes sure the About box has been seen, not just the menu.
  QTRY_VERIFY(!user.seen.isEmpty() && !user.seen.constLast().title.isEmpty());

  const Seen& about = user.seen.constLast();
  // The menu offers this one entry and nothing else.
  if (byMenu) QCOMPARE(user.seen.constFirst().choices, QStringList{"&About vexlo..."});
  QCOMPARE(about.title, QStringLiteral("About vexlo"));
  QVERIFY2(about.text.contains(QStringLiteral("vexlo, Version 1.0")), qPrintable(about.text));
  QVERIFY2(about.text.contains(QString::fromUtf8(vexlo::app::text::kAboutNotice)), qPrintable(about.text));
  QCOMPARE(about.choices, QStringList{"OK"});
  QVERIFY(p.dlg.isVisible());
  // Closing the About box must leave the panel open and the SDK in use.
  QCOMPARE(p.board.CallCounts().uninit, 0u);
}

QTEST_MAIN(TestCvexloDlg)
#include "test_cvexlo_dlg.moc"
