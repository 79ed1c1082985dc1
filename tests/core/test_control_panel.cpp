// The control panel's button handlers on a started panel.

#include <gtest/gtest.h>

#include <functional>

#include "core/app/panel_texts.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using app::ControlPanel;

// Presses the control panel's buttons against a simulated board and checks what the user sees and
// what reaches the chip. The fixture's Start builds the panel from the given settings and runs its
// start-up, so it has to come before panel() or ResultLine(), which use the pointer it fills. A
// test then sets values in Fields(), calls a handler, and reads the info text, the fields, the
// view's records or the simulated chip. The loop test builds its own panel, because it needs a
// view that looks at the fields during the run.
struct Panel : ::testing::Test {
  void Start(sim::BoardSettings s = {}) {
    p = std::make_unique<testing::PanelOnSim>(std::move(s));
    p->panel.OnInitDialog();
    // A message here means start-up gave up, as it does without an SDK or a board, and the
    // handlers would have nothing to talk to.
    ASSERT_TRUE(p->view.messages.empty());
  }
  ControlPanel& panel() { return p->panel; }
  // The result line: the info text up to the trace.
  std::string ResultLine() const {
    const std::string& info = p->panel.Fields().info;
    // Without a line break find gives npos, and substr then returns the whole text; "GET_VERSION
    // OK\nSPI frame len = 5" gives "GET_VERSION OK".
    return info.substr(0, info.find('\n'));
  }
  std::unique_ptr<testing::PanelOnSim> p;
};

// Changes the chip of device 0 only, the one selected after start-up; the other devices keep their
// defaults.
sim::BoardSettings WithMcu(const std::function<void(sim::McuSettings&)>& set) {
  sim::BoardSettings s;
  set(s.devices[0].mcu);
  return s;
}

TEST_F(Panel, FramedCommandsShowTheirResultLineAndTrace) {
  Start(WithMcu([](sim::McuSettings& m) { m.testA1 = 0x3C; m.mezPresence = 2; }));
  const struct {
    bool (ControlPanel::*handler)();
    const char* line;
    // Every frame holds the code, one ready poll and the echo, 3 bytes, plus the command's data
    // and reply. GET_VERSION has a reply of two version bytes, so 3 + 2 = 5; the unlock carries
    // nothing more and stays at 3.
    int frame;
  } cases[] = {
      {&ControlPanel::OnGetVer, "GET_VERSION OK", 5},
      {&ControlPanel::OnUnLock89, "UNLCK89_CMD OK", 3},
      {&ControlPanel::OnGetMezSt, "Get mez OK PRSNT=02", 4},
      {&ControlPanel::OnTestA1, "TestA1 OK (0x3C)", 4},
      {&ControlPanel::OnSetBrdMzn, "Board Led set to 00", 4},
      {&ControlPanel::OnSetAttSC, "SET_SINGLE_CHANNEL_VOLUME OK", 5},
  };
  for (const auto& c : cases) {
    const int reads = p->view.reads;
    EXPECT_TRUE((panel().*c.handler)()) << c.line;
    EXPECT_EQ(ResultLine(), c.line);
    const std::string& info = panel().Fields().info;
    // The line break after the number makes the match exact: a length of 50 would not pass for 5.
    EXPECT_NE(info.find("\nSPI frame len = " + std::to_string(c.frame) + "\nTx: "), std::string::npos) << info;
    EXPECT_EQ(p->view.reads, reads + 1) << "fields read once at the start";
    // Each handler opens its own GPIO block and has to close it again, and it must also switch the
    // trace off.
    EXPECT_EQ(p->board.OpenGpioBlocks(), 0);
    EXPECT_EQ(panel().Link().traceOn, 0);
  }
  EXPECT_EQ(panel().Fields().mezPresent, 0) << "presence byte 2 clears the box";
}

TEST_F(Panel, FailingCommandsShowTheirErrorLine) {
  // The chip never reports ready, so every framed command fails. Start-up still completes, since a
  // silent chip raises no message.
  Start(WithMcu([](sim::McuSettings& m) { m.readyAfterPolls = sim::kNever; }));
  // Green 2 and red 3 give 2 * 4 + 3 = 11, hex B, and the code sent repeats that digit in both
  // halves: the BB in the expected error line.
  panel().Fields().ledGreen = 2;
  panel().Fields().ledRed = 3;
  const struct {
    bool (ControlPanel::*handler)();
    const char* line;
  } cases[] = {
      {&ControlPanel::OnGetVer, "GET_VERSION ERROR"},
      {&ControlPanel::OnUnLock89, "UNLCK89_CMD ERROR"},
      {&ControlPanel::OnGetMezSt, "Get mez ERROR"},
      {&ControlPanel::OnTestA1, "TestA1 ERROR"},
      {&ControlPanel::OnSetBrdMzn, "Board led(BB) ERROR"},
      {&ControlPanel::OnSetAttSC, "SET_SINGLE_CHANNEL_VOLUME ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE((panel().*c.handler)()) << c.line;
    EXPECT_EQ(ResultLine(), c.line);
  }
}

TEST_F(Panel, FurtherEffectsOnTheVersionLabelAndTheBoxes) {
  Start(WithMcu([](sim::McuSettings& m) { m.echo = 0x07; }));  // every echo wrong
  ASSERT_EQ(panel().Fields().unlock89, 1) << "device 1 answered the greeting";
  // A value that no device reports, so that the emptied label can be told from one never written.
  panel().Fields().versionText = "v.9.9";
  EXPECT_FALSE(panel().OnGetVer());
  EXPECT_EQ(panel().Fields().versionText, "") << "a failed GetVer empties the label";
  EXPECT_FALSE(panel().OnUnLock89());
  EXPECT_EQ(panel().Fields().unlock89, 1) << "a failed unlock leaves the box";
  // The reply byte arrives before the echo, so the box follows it although the wrong echo makes
  // the command fail.
  EXPECT_FALSE(panel().OnGetMezSt());
  EXPECT_EQ(panel().Fields().mezPresent, 1) << "presence byte 1 sets the box even on failure";
}

TEST_F(Panel, TheSelectedBoardAloneIsAddressed) {
  sim::BoardSettings s;
  s.devices.resize(3);
  s.devices[2].mcu.version = {4, 2};
  Start(s);
  // The index counts from 0, so 2 picks the third device, the only one with version 4.2.
  panel().Fields().boardIndex = 2;
  EXPECT_TRUE(panel().OnGetVer());
  EXPECT_EQ(panel().Fields().versionText, "v.4.2");
  // Green 3 with red left at 0 gives 3 * 4 = 12, hex C in both halves: 0xCC. The other two chips
  // must keep code 0.
  panel().Fields().ledGreen = 3;
  EXPECT_TRUE(panel().OnSetBrdMzn());
  EXPECT_EQ(p->board.Mcu(2).LedCode(), 0xCC);
  EXPECT_EQ(p->board.Mcu(0).LedCode(), 0);
  EXPECT_EQ(p->board.Mcu(1).LedCode(), 0);
}

TEST_F(Panel, AttenuationIsLimitedTo127AndWrittenBack) {
  Start();
  const struct {
    // 300 does not fit a byte: cut to eight bits before the limit it would become 44 and slip
    // through. 200 fits but exceeds the limit, and 127 and 126 sit at its edge.
    std::uint32_t typed, sent;
  } cases[] = {{300, 127}, {200, 127}, {127, 127}, {126, 126}, {0, 0}};
  for (const auto& c : cases) {
    panel().Fields().attChannel = 5;
    panel().Fields().attValue = c.typed;
    EXPECT_TRUE(panel().OnSetAttSC());
    EXPECT_EQ(panel().Fields().attValue, c.sent);
    EXPECT_EQ(p->board.Mcu(0).Attenuation(5), c.sent);
  }
}

TEST_F(Panel, FreeCommand) {
  Start();
  struct Case {
    const char* cmd;
    const char* data;
    bool ok;
    const char* line;
    const char* cmdAfter;
    const char* dataAfter;
    const char* txStart;
  };
  // Both texts are read as hex, with or without 0x and leading blanks, and written back as two
  // capital digits. Only the low byte is kept, so 1FF becomes FF. The fields are rewritten and the
  // trace is shown even when the command fails.
  const Case cases[] = {
      {"2", "0", true, "Send Test cmd=02 data=00  OK", "02", "00", "Tx: 02 00 00 "},
      {"0x1", " f5", true, "Send Test cmd=01 data=F5  OK", "01", "F5", "Tx: 01 F5 00 00 "},
      {"a", "5", false, "Test cmd ERROR", "0A", "05", "Tx: 0A 05 00 "},
      {"1FF", "0", false, "Test cmd ERROR", "FF", "00", "Tx: FF 00 00 "},
  };
  for (const Case& c : cases) {
    panel().Fields().cmdText = c.cmd;
    panel().Fields().dataText = c.data;
    EXPECT_EQ(panel().OnSendCmd(), c.ok) << c.cmd;
    EXPECT_EQ(ResultLine(), c.line);
    EXPECT_NE(panel().Fields().info.find(c.txStart), std::string::npos) << panel().Fields().info;
    EXPECT_EQ(panel().Fields().cmdText, c.cmdAfter);
    EXPECT_EQ(panel().Fields().dataText, c.dataAfter);
  }
}

TEST_F(Panel, FreeCommandFiveSendsTheLastAttenuationAsSecondByte) {
  Start();
  // The attenuation is a decimal number while the free command's data is hex text: 20 appears in
  // the trace as 14, and "10" stays 10. Setting the attenuation first is what provides the second
  // byte.
  panel().Fields().attValue = 20;
  panel().OnSetAttSC();
  panel().Fields().cmdText = "5";
  panel().Fields().dataText = "10";
  EXPECT_TRUE(panel().OnSendCmd());
  EXPECT_NE(panel().Fields().info.find("Tx: 05 10 14 "), std::string::npos) << panel().Fields().info;
}

TEST_F(Panel, UnparsableFreeCommandClocksNothing) {
  Start();
  // An empty command, a command that is not hex, and a good command with empty data; the first
  // entry names the pair type for the rest.
  for (const auto& [cmd, data] : {std::pair{"", ""}, {"xyz", "1"}, {"1", ""}}) {
    panel().Fields().cmdText = cmd;
    panel().Fields().dataText = data;
    // Start-up has already moved the lines, so the count is compared with its value just before
    // the call, not with zero.
    const std::uint64_t before = p->board.CallCounts().lineOps;
    EXPECT_FALSE(panel().OnSendCmd());
    EXPECT_EQ(panel().Fields().info, "Test cmd BAD params");
    EXPECT_EQ(p->board.CallCounts().lineOps, before);
    EXPECT_EQ(panel().Fields().cmdText, cmd) << "fields left as typed";
    EXPECT_EQ(p->board.OpenGpioBlocks(), 0);
  }
}

TEST_F(Panel, ResetHoldAndAckLines) {
  sim::BoardSettings s;
  s.devices[0].mcu.ack = 0;
  Start(s);
  EXPECT_TRUE(panel().OnGetAck());
  EXPECT_EQ(panel().Fields().info, "ACK=0");
  // Holds the chip in reset until OnResetMcu lets it go, which is why the version request fails in
  // between and works afterwards.
  EXPECT_TRUE(panel().OnStuckRst0());
  EXPECT_EQ(panel().Fields().info, "MCU stuck 0");
  EXPECT_FALSE(panel().OnGetVer()) << "held in reset";
  EXPECT_TRUE(panel().OnResetMcu());
  EXPECT_EQ(panel().Fields().info, "MCU reseted");
  EXPECT_TRUE(panel().OnGetVer());
  // Device 1 keeps its default ACK level, so the answer changes from 0 to 1 only if the handler
  // reads the selected device.
  panel().Fields().boardIndex = 1;
  EXPECT_TRUE(panel().OnGetAck());
  EXPECT_EQ(panel().Fields().info, "ACK=1");
}

TEST_F(Panel, LineOperationsReportFailingCalls) {
  Start();
  // Counted from the calls made so far, so start-up succeeds and the very next line operation
  // fails. The failures go on from there, as all three handlers below must meet one.
  p->board.InjectLineOpFailures(p->board.CallCounts().lineOps + 1, 0);
  const struct {
    bool (ControlPanel::*handler)();
    const char* text;
  } cases[] = {
      {&ControlPanel::OnResetMcu, "MCU reset ERROR"},
      {&ControlPanel::OnStuckRst0, "MCU stuck0 ERROR"},
      {&ControlPanel::OnGetAck, "ACK ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE((panel().*c.handler)());
    EXPECT_EQ(panel().Fields().info, c.text);
  }
}

TEST(LoopTestHandler, BlanksTheInfoWhileItRuns) {
  struct BlankCheck : testing::RecordingView {
    const ControlPanel* panel = nullptr;
    std::vector<std::string> shown;
    // Keeps a copy of the info text at each write, so texts that are replaced later can still be
    // checked.
    void WriteFields() override { shown.push_back(panel->Fields().info); }
  };
  BlankCheck view;
  sim::SimBoard board;
  ControlPanel loop(board, view, platform::CounterFrequency());
  // The panel needs the view when it is built, and the view needs the panel, so the pointer is set
  // afterwards but before start-up first writes the fields.
  view.panel = &loop;
  loop.OnInitDialog();
  loop.Fields().packetLen = 1;
  EXPECT_TRUE(loop.OnSpiStart());
  // One write from start-up, one with the blanked text, one with the result; the indexing below
  // relies on all three.
  ASSERT_EQ(view.shown.size(), 3u);
  EXPECT_EQ(view.shown[1], "");
  EXPECT_EQ(view.shown[2].rfind("SPI test OK(Packet 2 )", 0), 0u);
  // The typed length 1 comes back as 2, the same length the result line names.
  EXPECT_EQ(loop.Fields().packetLen, 2u);
}

TEST_F(Panel, SubDialogsGetTheSelectedDevice) {
  Start();
  panel().Fields().boardIndex = 1;
  panel().OnAudio();
  panel().OnProgMcu();
  const sdk::TwHandle device1 = p->board.TwGetDeviceHandle(1);
  EXPECT_EQ(p->view.audioLaunches, (std::vector<sdk::TwHandle>{device1}));
  ASSERT_EQ(p->view.programmerLaunches.size(), 1u);
  EXPECT_EQ(p->view.programmerLaunches[0], std::make_pair(device1, 1));
}

// The lock is counted: two sub-dialogs may hold it at once. Only the first lock disables the
// selector and only the last unlock enables it, so the unlock in between reports nothing to the
// view.
TEST_F(Panel, BoardSelectorIsHeldWhileAnySubDialogHoldsIt) {
  Start();
  panel().LockBoardSelector();
  panel().LockBoardSelector();
  panel().UnlockBoardSelector();
  EXPECT_EQ(p->view.selectorStates, (std::vector<bool>{false}));
  panel().UnlockBoardSelector();
  EXPECT_EQ(p->view.selectorStates, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace vexlo
