// The audio evaluation window on the simulated board, opened over a started
// main panel: what it shows on opening, the channel and parameter controls,
// the file chooser, a capture recorded to a file, closing it while packets
// pour in, and the main panel's button that opens it.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/app/cvexlo_dlg.h"
#include "core/audio/audio_eval.h"
#include "gui/audio/dlg_audio_eval.h"
#include "core/handover/stream_port.h"
#include "core/audio/wav_recording.h"
#include "support/info_box.h"
#include "support/modal_catcher.h"
#include "support/widget_lookup.h"
#include "support/window_closing.h"
#include "core/platform/clock.h"
#include "core/sdk/capture_sdk.h"
#include "core/sim/sim_audio.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_settings.h"

namespace sim = vexlo::sim;
namespace sdk = vexlo::sdk;
namespace audio = vexlo::audio;
namespace handover = vexlo::handover;
using Path = std::filesystem::path;

namespace {

// Long enough for any capture here, short of a hang.
constexpr int kHangGuardMs = 60000;

const QString kPositiveInteger = QStringLiteral("Enter a positive integer.");

QString ToQt(const Path& p) { return QString::fromStdU16String(p.u16string()); }

// Captures run a hundred times faster than real time.
sim::BoardSettings Fast(sim::BoardSettings settings = {}) {
  settings.stream.timeScale = 100;
  return settings;
}

// A started main panel on the simulated board, the evaluation window for its
// device 0, and a folder for the test's files.
struct Bench {
  explicit Bench(sim::BoardSettings settings = Fast())
      : board(std::move(settings)),
        main(board, true),
        dir(QDir::tempPath() + QStringLiteral("/vexlo-%1-XXXXXX").arg(QTest::currentTestFunction())) {
    if (!main.Start() || !dir.isValid()) qFatal("the main panel did not start");
    dlg = std::make_unique<dlgAudioEval>(main.panel(), board.TwGetDeviceHandle(0), &main);
  }

  template <typename W>
  W* get(const char* name) {
    return FindWidget<W>(dlg.get(), name);
  }
  void click(const char* button) { QTest::mouseClick(get<QPushButton>(button), Qt::LeftButton); }
  void tick(const char* box) { get<QAbstractButton>(box)->click(); }
  bool ticked(const char* box) { return get<QAbstractButton>(box)->isChecked(); }
  bool enabled(const char* name) { return get<QWidget>(name)->isEnabled(); }
  QString info() { return get<QLabel>("infoText")->text(); }
  QString label(const char* name) { return get<QLabel>(name)->text(); }
  QString field(const char* name) { return get<QLineEdit>(name)->text(); }
  QString entry(const char* combo) { return get<QComboBox>(combo)->currentText(); }
  // Typed key by key, through the field's validator.
  void type(const char* name, const QString& text) {
    QLineEdit* edit = get<QLineEdit>(name);
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  // What picking an entry from the list does.
  void pick(const char* combo, const QString& text) { PickEntry(get<QComboBox>(combo), text); }
  bool selectorEnabled() { return main.findChild<QComboBox*>(QStringLiteral("boardSelector"))->isEnabled(); }
  void show() {
    dlg->show();
    dlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
  }

  // Clicks "Select File" and types `name` into the save dialog; an empty
  // name cancels it. Any question the dialog asks gets "No" and the dialog
  // is then cancelled.
  void chooseFile(ModalCatcher& user, const QString& name) {
    int answered = 0;
    user.answer = [this, name, &answered](QDialog* dialog) {
      auto* chooser = qobject_cast<QFileDialog*>(dialog);
      if (chooser == nullptr || answered++ > 0 || name.isEmpty()) {
        dialog->reject();
        return;
      }
      chooserMode = chooser->acceptMode();
      chooserFilters = chooser->nameFilters();
      chooserSuffix = chooser->defaultSuffix();
      chooserConfirms = !chooser->testOption(QFileDialog::DontConfirmOverwrite);
      chooser->selectFile(dir.filePath(name));
      // From a fresh event, so that this poll has returned and can answer a
      // question the dialog may ask.
      QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
    };
    click("selectFile");
    user.answer = nullptr;
  }

  std::uint32_t param(std::uint32_t channel, std::uint32_t id) {
    const sdk::TwHandle h = board.TwChannelOpen(channel);
    std::uint32_t value = 0;
    if (board.TwGetAudioPara(h, id, &value) == 0) qFatal("channel %u has no parameter %u", channel, id);
    board.TwChannelClose(h);
    return value;
  }
  void setParam(std::uint32_t channel, std::uint32_t id, std::uint32_t value) {
    const sdk::TwHandle h = board.TwChannelOpen(channel);
    if (board.TwSetAudioPara(h, id, value) == 0) qFatal("channel %u refused parameter %u", channel, id);
    board.TwChannelClose(h);
  }

  sim::SimBoard board;
  CvexloDlg main;
  QTemporaryDir dir;
  QFileDialog::AcceptMode chooserMode = QFileDialog::AcceptOpen;
  QStringList chooserFilters;
  QString chooserSuffix;
  bool chooserConfirms = false;
  std::unique_ptr<dlgAudioEval> dlg;  // last: goes before the panel and the board it holds on to
};

QStringList ChannelEntries(const QComboBox* box) {
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
  return entries;
}

template <typename Container>
QByteArray Bytes(const Container& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QByteArray ReadAll(const Path& path) {
  QFile file(ToQt(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

class TestDlgAudioEval : public QObject {
  Q_OBJECT

 private slots:
  void opensOnFirstChannel();
  void startFails_data();
  void startFails();
  void channelChoice_data();
  void channelChoice();
  void setAllChannels_data();
  void setAllChannels();
  void numberlessFieldKeepsItsValue_data();
  void numberlessFieldKeepsItsValue();
  void fileChooser_data();
  void fileChooser();
  void captureToFile();
  void typingDuringCapture();
  void periodKeepsWhatWasTyped();
  void testAllStopsARunningCapture();
  void refusedSetUpShowsTheDevicesParameters();
  void closingWhileCapturing_data();
  void closingWhileCapturing();
  void mainPanelOpensAudio_data();
  void mainPanelOpensAudio();
};

// Channel 0 with its parameters; the board selector is held exactly while
// the window is open, and Enter never ends it.
void TestDlgAudioEval::opensOnFirstChannel() {
  Bench b;
  ModalCatcher user;
  QVERIFY(b.dlg->Start());
  b.show();

  QCOMPARE(b.dlg->windowTitle(), QStringLiteral("Audio Test eval - board 0, SDK channels 0-7"));
  QVERIFY(!b.dlg->windowIcon().isNull());
  QCOMPARE(b.info(), QStringLiteral("Select channel 0/audio channels=8\n48000hz 16bit mono=1 vol=8 pack=4096\nStatus 1"));
  QCOMPARE(ChannelEntries(b.get<QComboBox>("channelList")),
           (QStringList{"Chan0", "Chan1", "Chan2", "Chan3", "Chan4", "Chan5", "Chan6", "Chan7"}));
  QCOMPARE(b.entry("channelList"), QStringLiteral("Chan0"));
  QCOMPARE(b.entry("sampleRate"), QStringLiteral("48000"));
  QCOMPARE(b.entry("bits"), QStringLiteral("16"));
  QCOMPARE(b.field("volume"), QStringLiteral("8"));
  QCOMPARE(b.field("packetLength"), QStringLiteral("4096"));
  QCOMPARE(b.field("limit"), QStringLiteral("10"));
  QVERIFY(b.ticked("period100ms"));
  QVERIFY(b.ticked("sync"));
  QVERIFY(!b.ticked("start"));
  for (const char* name : {"channelList", "setAllChan", "selectFile", "limit", "start", "testAllChan", "analyze"}) {
    QVERIFY2(b.enabled(name), name);
  }
  QVERIFY(!b.enabled("saveToFile"));  // only once a file was chosen
  QVERIFY(!b.selectorEnabled());
  QCOMPARE(b.main.panel().BoardLockCount(), 1);
  QVERIFY(handover::StreamPort::Evaluation().Attached(b.dlg->eval()));

  for (QPushButton* button : b.dlg->findChildren<QPushButton*>()) {
    QVERIFY2(!button->autoDefault() && !button->isDefault(), qPrintable(button->objectName()));
  }
  QSignalSpy finished(b.dlg.get(), &QDialog::finished);
  QTest::keyClick(b.dlg.get(), Qt::Key_Return);
  b.dlg->accept();  // what a default button would reach
  QVERIFY(b.dlg->isVisible());
  QCOMPARE(finished.count(), 0);

  b.click("cancel");
  QCOMPARE(finished.count(), 1);
  QCOMPARE(b.dlg->result(), int(QDialog::Rejected));
  QVERIFY(!b.dlg->isVisible());
  QVERIFY(b.selectorEnabled());
  QCOMPARE(b.main.panel().BoardLockCount(), 0);
  QCOMPARE(b.board.OpenGpioBlocks(), 0);
  QVERIFY(!handover::StreamPort::Evaluation().Attached(b.dlg->eval()));
  QVERIFY(user.seen.isEmpty());
}

void TestDlgAudioEval::startFails_data() {
  QTest::addColumn<bool>("detailFails");
  QTest::addColumn<int>("channels");
  QTest::addColumn<QString>("message");
  QTest::newRow("no audio channels") << false << 0 << "No audio channels\nContinue not possible";
  QTest::newRow("device detail fails") << true << 8 << "Error Get Device description\nContinue not possible";
}

// The message over the main panel, the window ended before it showed, and
// nothing left held.
void TestDlgAudioEval::startFails() {
  QFETCH(bool, detailFails);
  QFETCH(int, channels);
  QFETCH(QString, message);
  sim::BoardSettings settings = Fast();
  settings.devices[0].deviceDetailFails = detailFails;
  settings.devices[0].audioChannels = channels;
  Bench b(settings);

  ModalCatcher user;
  QVERIFY(!b.dlg->Start());

  QCOMPARE(user.Texts(), QStringList{message});
  QCOMPARE(user.seen[0].title, QStringLiteral("Audio Test eval"));
  QCOMPARE(user.seen[0].choices, QStringList{"OK"});
  QCOMPARE(b.dlg->result(), int(QDialog::Rejected));
  QVERIFY(!b.dlg->isVisible());
  QVERIFY(b.selectorEnabled());
  QCOMPARE(b.main.panel().BoardLockCount(), 0);
  QCOMPARE(b.board.OpenGpioBlocks(), 0);
  QVERIFY(!handover::StreamPort::Evaluation().Attached(b.dlg->eval()));
}

void TestDlgAudioEval::channelChoice_data() {
  QTest::addColumn<int>("channels");
  QTest::addColumn<int>("channel");
  QTest::addColumn<int>("position");  // of the channel's entry in the list
  QTest::newRow("Chan3 of 8") << 8 << 3 << 3;
  // The list is in text order, so the entry's position is not the channel.
  QTest::newRow("Chan10 of 12") << 12 << 10 << 2;
}

// Picking a channel shows that channel's own parameters.
void TestDlgAudioEval::channelChoice() {
  QFETCH(int, channels);
  QFETCH(int, channel);
  QFETCH(int, position);
  sim::BoardSettings settings = Fast();
  settings.devices[0].audioChannels = channels;
  Bench b(settings);
  const auto ch = static_cast<std::uint32_t>(channel);
  b.setParam(ch, sdk::kAudioSampleRate, 16000);
  b.setParam(ch, sdk::kAudioBitsPerSample, 8);
  b.setParam(ch, sdk::kAudioVolume, 3);
  b.setParam(ch, sdk::kAudioPacketLength, 512);
  QVERIFY(b.dlg->Start());

  const QString name = QStringLiteral("Chan%1").arg(channel);
  QCOMPARE(ChannelEntries(b.get<QComboBox>("channelList")).indexOf(name), position);
  b.pick("channelList", name);

  QCOMPARE(b.info(), QStringLiteral("Select channel %1/audio channels=%2\n16000hz 8bit mono=1 vol=3 pack=512\nStatus 1")
                         .arg(channel)
                         .arg(channels));
  QCOMPARE(b.entry("channelList"), name);
  QCOMPARE(b.entry("sampleRate"), QStringLiteral("16000"));
  QCOMPARE(b.entry("bits"), QStringLiteral("8"));
  QCOMPARE(b.field("volume"), QStringLiteral("3"));
  QCOMPARE(b.field("packetLength"), QStringLiteral("512"));
  QCOMPARE(b.dlg->eval().ChannelIndex(), channel);
}

void TestDlgAudioEval::setAllChannels_data() {
  QTest::addColumn<QString>("rate");  // entry picked; empty: left as it is
  QTest::addColumn<QString>("bits");
  QTest::addColumn<QString>("volume");  // typed
  QTest::addColumn<QString>("packet");
  QTest::addColumn<std::uint32_t>("setRate");
  QTest::addColumn<std::uint32_t>("setBits");
  QTest::addColumn<std::uint32_t>("setVolume");
  QTest::addColumn<std::uint32_t>("setPacket");
  QTest::addColumn<bool>("refused");  // the user is told a field holds no number

  QTest::newRow("chosen values") << "16000" << "8" << "15" << "512" << 16000u << 8u << 15u << 512u << false;
  // The volume keeps its four low bits; a packet is never longer than the largest.
  QTest::newRow("values beyond the device's")
      << "8000" << "16" << "20" << "9000" << 8000u << 16u << 4u << 8192u << false;
  QTest::newRow("largest number")
      << "" << "" << "4294967295" << "4294967295" << 48000u << 16u << 15u << 8192u << false;
  // Without a number the fields keep the values they had, and the user is told once.
  QTest::newRow("empty and too large") << "" << "" << "" << "4294967296" << 48000u << 16u << 8u << 4096u << true;
  QTest::newRow("letters refused") << "" << "" << "1x2" << "2-56" << 48000u << 16u << 12u << 256u << false;
}

// The parameters go to every channel, and the fields show what was set.
void TestDlgAudioEval::setAllChannels() {
  QFETCH(QString, rate);
  QFETCH(QString, bits);
  QFETCH(QString, volume);
  QFETCH(QString, packet);
  QFETCH(std::uint32_t, setRate);
  QFETCH(std::uint32_t, setBits);
  QFETCH(std::uint32_t, setVolume);
  QFETCH(std::uint32_t, setPacket);
  QFETCH(bool, refused);
  Bench b;
  QVERIFY(b.dlg->Start());
  b.show();
  if (!rate.isEmpty()) b.pick("sampleRate", rate);
  if (!bits.isEmpty()) b.pick("bits", bits);
  b.type("volume", volume);
  b.type("packetLength", packet);

  ModalCatcher user;
  b.click("setAllChan");

  QCOMPARE(user.Texts(), refused ? QStringList{kPositiveInteger} : QStringList{});
  QCOMPARE(b.info(), QStringLiteral("Set params success"));
  for (std::uint32_t ch = 0; ch < 8; ++ch) {
    QCOMPARE(b.param(ch, sdk::kAudioSampleRate), setRate);
    QCOMPARE(b.param(ch, sdk::kAudioBitsPerSample), setBits);
    QCOMPARE(b.param(ch, sdk::kAudioMono), 1u);
    QCOMPARE(b.param(ch, sdk::kAudioVolume), setVolume);
    QCOMPARE(b.param(ch, sdk::kAudioPacketLength), setPacket);
  }
  QCOMPARE(b.field("volume"), QString::number(setVolume));
  QCOMPARE(b.field("packetLength"), QString::number(setPacket));
  QCOMPARE(b.entry("sampleRate"), QString::number(setRate));
  QCOMPARE(b.entry("bits"), QString::number(setBits));
}

void TestDlgAudioEval::numberlessFieldKeepsItsValue_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("action");  // the button or box the user then uses
  QTest::addColumn<bool>("told");

  QTest::newRow("Set, attenuation empty") << "attenuation" << "" << "setAttenuation" << true;
  QTest::newRow("Set, attenuation beyond 32 bits") << "attenuation" << "4294967296" << "setAttenuation" << true;
  QTest::newRow("Start, limit empty") << "limit" << "" << "start" << true;
  QTest::newRow("TestAllChan, limit beyond 32 bits") << "limit" << "9999999999" << "testAllChan" << true;
  // A field the action does not use is not the user's concern there.
  QTest::newRow("Set, limit empty") << "limit" << "" << "setAttenuation" << false;
}

// A numeric field without a number keeps the value it had, the action goes
// on with that value, and the user is told when the action uses the field,
// with the main panel's message.
void TestDlgAudioEval::numberlessFieldKeepsItsValue() {
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(QString, action);
  QFETCH(bool, told);
  Bench b(sim::BoardSettings{});  // real time: a capture outlasts the test
  QVERIFY(b.dlg->Start());
  b.show();
  ModalCatcher user;
  const QByteArray name = field.toLatin1();
  const auto member = [&]() -> std::uint32_t {
    return field == QLatin1String("limit") ? b.dlg->eval().Fields().limit : b.dlg->eval().Fields().attenuation;
  };
  // The value the field holds before: read in by a click, and 40 sent.
  b.type(name.constData(), QStringLiteral("40"));
  b.click("setAttenuation");
  QCOMPARE(member(), 40u);
  QCOMPARE(b.info(), QStringLiteral("Update atenuation Ok"));
  QVERIFY(user.seen.isEmpty());

  b.type(name.constData(), text);
  if (action == QLatin1String("start")) {
    b.tick("start");
    QCOMPARE(b.dlg->eval().Fields().limit, 40u);
    QTRY_VERIFY2(b.info().startsWith(QStringLiteral("Capture Start success ch 0\n")), qPrintable(b.info()));
    b.tick("start");  // the stop uses no number
    QVERIFY(!b.dlg->eval().Capturing());
  } else {
    b.click(action.toLatin1().constData());
  }

  if (action == QLatin1String("setAttenuation")) QCOMPARE(b.info(), QStringLiteral("Update atenuation Ok"));
  QCOMPARE(user.Texts().count(kPositiveInteger), told ? 1 : 0);
  if (told) QCOMPARE(user.seen[0].title, QStringLiteral("Audio Test eval - board 0, SDK channels 0-7"));
  QCOMPARE(member(), 40u);
  QCOMPARE(b.field(name.constData()), QStringLiteral("40"));
}

void TestDlgAudioEval::fileChooser_data() {
  QTest::addColumn<QString>("existing");  // a file there before; empty: none
  QTest::addColumn<QString>("typed");     // empty: the chooser is cancelled
  QTest::addColumn<QString>("chosen");    // empty: no file chosen
  QTest::addColumn<bool>("asked");        // whether it asked to replace a file

  QTest::newRow("new file") << "" << "Aufnahme ü 1.wav" << "Aufnahme ü 1.wav" << false;
  QTest::newRow("name without suffix") << "" << "Aufnahme ü 1" << "Aufnahme ü 1.wav" << false;
  QTest::newRow("existing file, not replaced") << "take.wav" << "take.wav" << "" << true;
  QTest::newRow("cancelled") << "" << "" << "" << false;
}

// The save dialog: one filter, "wav" added to a bare name, a question before
// replacing a file, and "Save to file" offered only once a file is chosen.
void TestDlgAudioEval::fileChooser() {
  QFETCH(QString, existing);
  QFETCH(QString, typed);
  QFETCH(QString, chosen);
  QFETCH(bool, asked);
  Bench b;
  QVERIFY(b.dlg->Start());
  b.show();
  if (!existing.isEmpty()) {
    QFile file(b.dir.filePath(existing));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }

  ModalCatcher user;
  b.chooseFile(user, typed);

  QVERIFY(!user.seen.isEmpty());
  const bool question = user.seen.size() > 1 && user.seen[1].text.contains(QStringLiteral("already exists"));
  QCOMPARE(question, asked);
  if (!typed.isEmpty()) {
    QCOMPARE(b.chooserMode, QFileDialog::AcceptSave);
    QCOMPARE(b.chooserFilters, QStringList{"Wave file(*.wav)"});
    QCOMPARE(b.chooserSuffix, QStringLiteral("wav"));
    QVERIFY(b.chooserConfirms);
  }
  const Path path = chosen.isEmpty() ? Path() : Path(b.dir.filePath(chosen).toStdU16String());
  QCOMPARE(b.dlg->eval().Fields().filePath, path);
  QCOMPARE(b.label("filePath"), QDir::toNativeSeparators(ToQt(path)));
  QCOMPARE(b.get<QLabel>("filePath")->toolTip(), b.label("filePath"));
  QCOMPARE(b.enabled("saveToFile"), !chosen.isEmpty());
  QVERIFY(!b.ticked("saveToFile"));
  QVERIFY(b.enabled("selectFile"));
}

// A capture recorded to a file stops by itself at the limit: the controls
// are locked while it runs, and the file holds exactly the packets counted.
void TestDlgAudioEval::captureToFile() {
  Bench b;
  QVERIFY(b.dlg->Start());
  b.show();
  ModalCatcher user;
  b.chooseFile(user, QStringLiteral("take"));
  const Path file = b.dlg->eval().Fields().filePath;
  QCOMPARE(file.filename(), Path("take.wav"));
  b.tick("saveToFile");
  b.type("limit", QStringLiteral("11"));

  b.tick("start");
  // During a capture the figures and the info text follow within a frame.
  QTRY_COMPARE(b.info(), QString::fromUtf8(audio::kAllocateText) +
                             QStringLiteral("Capture Start success ch 0\nPacketTime 42.667[ms]\n"));
  for (const char* locked : {"channelList", "setAllChan", "selectFile", "saveToFile", "limit"}) {
    QVERIFY2(!b.enabled(locked), locked);
  }
  QVERIFY(b.dlg->eval().Capturing());

  QTRY_VERIFY_WITH_TIMEOUT(!b.ticked("start"), kHangGuardMs);

  // Channel 0 streams SDK channel 4. The first packet only sets the time
  // origin; eleven seconds of 48000 Hz 16-bit are 1056000 bytes, reached
  // with the 258th 4096-byte packet after it.
  constexpr std::uint32_t kPackets = 258;
  constexpr std::uint32_t kBytes = kPackets * 4096;
  const sim::AudioParams params;
  const std::int64_t frequency = vexlo::platform::CounterFrequency();
  const double seconds =
      static_cast<double>(sim::PacketEndTicks(b.board.Settings().stream, params, kPackets, frequency) -
                          sim::PacketEndTicks(b.board.Settings().stream, params, 0, frequency)) /
      static_cast<double>(frequency);
  // The stop's details come first, its outcome last.
  const QString summary = QStringLiteral("Write to file %1 bytes  (Lost 0 bytes)\n").arg(kBytes) +
                          QString::asprintf("Captured time %.6f(sec)  Sample Rate %.3f\n", seconds,
                                            (kBytes / 2.0) / seconds) +
                          QString::fromUtf8(audio::kFreeMemoryText) + QStringLiteral("Capture Stop success ch:0\n");
  QCOMPARE(b.info(), summary);
  // The box holds the longest report whole, in view.
  const QString boxProblem = InfoBoxProblem(*b.get<QLabel>("infoText"), true);
  QVERIFY2(boxProblem.isEmpty(), qPrintable(boxProblem));
  QCOMPARE(b.label("packetCount"), QString::number(kPackets));
  QCOMPARE(b.label("seconds"), QStringLiteral("11"));
  QCOMPARE(b.label("dropCount"), QStringLiteral("0"));
  QVERIFY(b.label("levelText").endsWith(QStringLiteral(" Db")));
  QVERIFY(!b.dlg->eval().Capturing());
  QVERIFY(!b.board.AudioCapturing(4));
  for (const char* unlocked : {"channelList", "setAllChan", "selectFile", "saveToFile", "limit"}) {
    QVERIFY2(b.enabled(unlocked), unlocked);
  }

  const QByteArray wav = ReadAll(file);
  QCOMPARE(wav.size(), qsizetype(audio::kWavHeaderSize + kBytes));
  const auto header = audio::BuildWavHeader(kBytes, 48000, 16);
  QCOMPARE(wav.first(audio::kWavHeaderSize), Bytes(header));
  std::vector<std::uint8_t> expected(kBytes);
  sim::GeneratePacket(sim::DefaultChannelSettings(4), params, 1, expected);
  QVERIFY(wav.sliced(audio::kWavHeaderSize) == Bytes(expected));
  QCOMPARE(user.seen.size(), 1);  // the chooser only
}

// Every packet reads the fields and writes them back; what the user types
// meanwhile must survive that, an emptied field included, without a word.
void TestDlgAudioEval::typingDuringCapture() {
  sim::BoardSettings settings;  // real time: the capture outlasts the typing
  Bench b(settings);
  QVERIFY(b.dlg->Start());
  b.show();
  ModalCatcher user;
  b.tick("start");
  QLineEdit* volume = b.get<QLineEdit>("volume");
  volume->setFocus();
  QVERIFY(volume->hasFocus());

  volume->selectAll();
  QTest::keyClick(volume, Qt::Key_Backspace);
  std::uint32_t packets = b.dlg->eval().Figures().Packets();
  QTRY_VERIFY_WITH_TIMEOUT(b.dlg->eval().Figures().Packets() > packets + 2, kHangGuardMs);
  QCOMPARE(volume->text(), QString());
  QCOMPARE(b.dlg->eval().Fields().volumeEntry, 8u);

  QTest::keyClicks(volume, QStringLiteral("13"));
  packets = b.dlg->eval().Figures().Packets();
  QTRY_VERIFY_WITH_TIMEOUT(b.dlg->eval().Figures().Packets() > packets + 2, kHangGuardMs);
  QCOMPARE(volume->text(), QStringLiteral("13"));
  QCOMPARE(volume->cursorPosition(), 2);
  QCOMPARE(b.dlg->eval().Fields().volumeEntry, 13u);
  QVERIFY(b.ticked("start"));
  // A field without a number on the packet path is no message.
  QVERIFY(user.seen.isEmpty());
}

// A time base picked after ticking "Save to file" and typing a limit keeps
// both: the next capture records its file for the typed time.
void TestDlgAudioEval::periodKeepsWhatWasTyped() {
  Bench b;
  QVERIFY(b.dlg->Start());
  b.show();
  ModalCatcher user;
  b.chooseFile(user, QStringLiteral("period"));
  b.tick("saveToFile");
  b.type("limit", QStringLiteral("12"));
  for (const char* period : {"period10ms", "period1ms", "period100ms"}) {
    b.get<QRadioButton>(period)->click();
    QVERIFY2(b.ticked(period), period);
    QVERIFY2(b.ticked("saveToFile"), period);
    QCOMPARE(b.field("limit"), QStringLiteral("12"));
  }
  b.tick("start");
  QTRY_VERIFY_WITH_TIMEOUT(!b.ticked("start"), kHangGuardMs);
  QCOMPARE(b.label("seconds"), QStringLiteral("12"));
  QVERIFY2(b.info().startsWith(QStringLiteral("Write to file ")), qPrintable(b.info()));
  QVERIFY(ReadAll(b.dlg->eval().Fields().filePath).size() > qsizetype(audio::kWavHeaderSize));
}

// The all-channel test takes the stream: a running capture is stopped (its
// file written) before the test opens, and the info box says so.
void TestDlgAudioEval::testAllStopsARunningCapture() {
  sim::BoardSettings settings;
  settings.stream.timeScale = 20.0;  // the capture outlasts the clicks
  Bench b(settings);
  QVERIFY(b.dlg->Start());
  b.show();
  ModalCatcher user;
  b.chooseFile(user, QStringLiteral("before-test"));
  b.tick("saveToFile");
  b.type("limit", QStringLiteral("3600"));
  b.tick("start");
  QTRY_VERIFY_WITH_TIMEOUT(b.dlg->eval().Figures().Packets() > 5, kHangGuardMs);
  bool capturingInTest = true;
  user.answer = [&](QDialog* dialog) {
    capturingInTest = b.dlg->eval().Capturing();
    dialog->reject();
  };
  b.click("testAllChan");
  QVERIFY(!user.seen.isEmpty());
  QCOMPARE(user.seen.last().title, QStringLiteral("Auido Perfomance Test All channels - board 0, SDK channels 0-7"));
  QVERIFY(!capturingInTest);
  QVERIFY(!b.ticked("start"));
  QVERIFY2(b.info().endsWith(QString::fromUtf8(audio::eval_text::kStoppedForTestAll)), qPrintable(b.info()));
  QVERIFY2(b.info().contains(QStringLiteral("Capture Stop success ch:0\n")), qPrintable(b.info()));
  QVERIFY(ReadAll(b.dlg->eval().Fields().filePath).size() > qsizetype(audio::kWavHeaderSize));
  QVERIFY(!b.board.AudioCapturing(4));
}

// A set-up the device refuses leaves the window showing, and capturing
// with, what the device has.
void TestDlgAudioEval::refusedSetUpShowsTheDevicesParameters() {
  sim::BoardSettings settings = Fast();
  settings.devices[0].refusedRates = {44100};
  Bench b(settings);
  QVERIFY(b.dlg->Start());
  b.show();
  b.pick("sampleRate", QStringLiteral("44100"));
  b.click("setAllChan");
  QCOMPARE(b.info(), QString::fromUtf8(audio::eval_text::kSetParamsError));
  QCOMPARE(b.entry("sampleRate"), QStringLiteral("48000"));
  QCOMPARE(b.dlg->eval().Params().sampleRate, 48000);
  b.tick("start");
  QTRY_VERIFY2(b.info().contains(QStringLiteral("PacketTime 42.667[ms]")), qPrintable(b.info()));
  b.tick("start");
}

void TestDlgAudioEval::closingWhileCapturing_data() {
  AddClosingRows("Cancel button", true);
}

// Short packets far faster than the window takes them, so a capture thread
// is always waiting on the UI thread when the window goes. Nothing hangs, the
// stream stops, and no packet reaches the window afterwards.
void TestDlgAudioEval::closingWhileCapturing() {
  QFETCH(QString, how);
  sim::BoardSettings settings;
  settings.stream.timeScale = 1000;
  Bench b(settings);
  QVERIFY(b.dlg->Start());
  b.show();
  b.type("packetLength", QStringLiteral("256"));
  b.click("setAllChan");
  QCOMPARE(b.param(4, sdk::kAudioPacketLength), 256u);
  b.tick("start");
  QTRY_VERIFY_WITH_TIMEOUT(b.dlg->eval().Figures().Packets() > 100, kHangGuardMs);

  QSignalSpy finished(b.dlg.get(), &QDialog::finished);
  QVERIFY(EndWindow(b.dlg.get(), how, "cancel", [&b] { b.dlg.reset(); }));

  QVERIFY(!b.board.AudioCapturing(4));
  QVERIFY(b.selectorEnabled());
  QCOMPARE(b.main.panel().BoardLockCount(), 0);
  QCOMPARE(b.board.OpenGpioBlocks(), 0);
  // Wakes already posted are handled, or dropped with the window.
  QTest::qWait(50);
  if (!b.dlg) return;

  QCOMPARE(finished.count(), 1);
  QVERIFY(!b.dlg->isVisible());
  QVERIFY(!b.ticked("start"));
  QVERIFY2(b.info().endsWith(QStringLiteral("Capture Stop success ch:0\n")), qPrintable(b.info()));
  QVERIFY(!handover::StreamPort::Evaluation().Attached(b.dlg->eval()));
  const std::uint32_t packets = b.dlg->eval().Figures().Packets();
  QCOMPARE(b.label("packetCount"), QString::number(packets));
  QTest::qWait(50);
  QCOMPARE(b.dlg->eval().Figures().Packets(), packets);
  QCOMPARE(b.label("packetCount"), QString::number(packets));
}

void TestDlgAudioEval::mainPanelOpensAudio_data() {
  QTest::addColumn<int>("channels");
  QTest::newRow("Board0") << 8;
  QTest::newRow("Board0 without audio channels") << 0;
}

// The main panel's Audio button opens the window on the selected board and
// it holds the selector exactly while it is open.
void TestDlgAudioEval::mainPanelOpensAudio() {
  QFETCH(int, channels);
  sim::BoardSettings settings = Fast();
  settings.devices[0].audioChannels = channels;
  sim::SimBoard board(settings);
  CvexloDlg main(board, true);
  QVERIFY(main.Start(0));
  auto* selector = main.findChild<QComboBox*>(QStringLiteral("boardSelector"));

  struct WhileOpen {
    bool window = false;
    QString info;
    bool selectorEnabled = true;
  } open;
  ModalCatcher user;
  user.answer = [&](QDialog* dialog) {
    auto* window = qobject_cast<dlgAudioEval*>(dialog);
    open.window = window != nullptr;
    if (window != nullptr) {
      open.info = window->findChild<QLabel*>(QStringLiteral("infoText"))->text();
      open.selectorEnabled = selector->isEnabled();
    }
    QTest::keyClick(dialog, Qt::Key_Escape);
  };
  QTest::mouseClick(main.findChild<QPushButton*>(QStringLiteral("audio")), Qt::LeftButton);

  QCOMPARE(user.seen.size(), 1);
  if (channels > 0) {
    QCOMPARE(user.seen[0].title, QStringLiteral("Audio Test eval - board 0, SDK channels 0-7"));
    QVERIFY(open.window);
    QVERIFY2(open.info.startsWith(QStringLiteral("Select channel 0/audio channels=8\n")), qPrintable(open.info));
    QVERIFY(!open.selectorEnabled);
  } else {
    // The message, and no empty window after it.
    QCOMPARE(user.Texts(), QStringList{"No audio channels\nContinue not possible"});
    QVERIFY(!open.window);
  }
  QVERIFY(selector->isEnabled());
  QCOMPARE(main.panel().BoardLockCount(), 0);
  QCOMPARE(board.OpenGpioBlocks(), 0);
  QVERIFY(main.findChildren<dlgAudioEval*>().isEmpty());  // gone with its run
}

QTEST_MAIN(TestDlgAudioEval)
#include "test_dlg_audio_eval.moc"
