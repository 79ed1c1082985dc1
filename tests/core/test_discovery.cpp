// Start-up discovery and teardown of the control panel.

#include <gtest/gtest.h>

#include "core/app/panel_texts.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using testing::PanelOnSim;

// Starts the control panel on simulated boards of different make-up and checks what discovery
// shows, which SDK calls it makes and what teardown releases. This helper builds one device for
// each listed number of polls before its chip is ready, with sim::kNever for a chip that stays
// silent. The tests pass such settings to PanelOnSim, run OnInitDialog, and read the panel's
// fields, the view's records and the board's call counts. The failure and teardown tests go on to
// OnCancel, to see that the SDK is released once if it was opened and not at all otherwise.
sim::BoardSettings Devices(std::initializer_list<std::int32_t> readyAfter) {
  sim::BoardSettings s;
  // The default settings already hold devices, which would otherwise come before the listed ones.
  s.devices.clear();
  for (std::int32_t r : readyAfter) {
    sim::DeviceSettings d;
    d.mcu.readyAfterPolls = r;
    s.devices.push_back(d);
  }
  return s;
}

TEST(Discovery, TwoAnsweringDevicesGiveTheFullStartUpPanel) {
  PanelOnSim p;
  p.panel.OnInitDialog();
  EXPECT_EQ(p.panel.Fields().info, "VEXLO SDK opened, found 1/2 [boards/devices] GPIO inited");
  EXPECT_EQ(p.panel.Fields().boardSelector, (std::vector<std::string>{"Board0", "Board1"}));
  EXPECT_EQ(p.panel.Fields().boardIndex, 0);
  EXPECT_EQ(p.panel.Fields().unlock89, 1);
  EXPECT_EQ(p.panel.Fields().versionText, "v.1.12");
  EXPECT_EQ(p.panel.Link().traceOn, 0);
  EXPECT_TRUE(p.view.messages.empty());
  EXPECT_GE(p.view.writes, 1);
  EXPECT_EQ(p.board.OpenGpioBlocks(), 0) << "every block closed again";
  for (std::size_t d = 0; d < 2; ++d) {
    EXPECT_TRUE(p.board.Mcu(d).Unlocked()) << d;
    // Direction and level are checked apart, since a line can read low without being driven by the
    // host.
    EXPECT_TRUE(p.board.IsOutput(d, 4) && !p.board.IsOutput(d, 5) && p.board.IsOutput(d, 42) &&
                !p.board.IsOutput(d, 40) && p.board.IsOutput(d, 8) && p.board.IsOutput(d, 39));
    EXPECT_TRUE(p.board.LineLevel(d, 7) && p.board.LineLevel(d, 41) && p.board.LineLevel(d, 42));
    // False only if all three lines are low, because one high line makes the whole condition true.
    EXPECT_FALSE(p.board.LineLevel(d, 4) || p.board.LineLevel(d, 8) || p.board.LineLevel(d, 39));
  }
}

TEST(Discovery, TheClosingWordReportsTheLastDeviceOnly) {
  const struct {
    const char* name;
    std::initializer_list<std::int32_t> readyAfter;
    const char* ending;
    // Unlike the closing word, this box stays at 1 once any device has answered, whichever one it
    // was.
    std::int32_t unlock;
  } cases[] = {
      {"first answers, second silent", {0, sim::kNever}, " GPIO init error", 1},
      {"first silent, second answers", {sim::kNever, 0}, " GPIO inited", 1},
      {"both silent", {sim::kNever, sim::kNever}, " GPIO init error", 0},
      {"second ready after some polls", {0, 7}, " GPIO inited", 1},
  };
  for (const auto& c : cases) {
    sim::BoardSettings s = Devices(c.readyAfter);
    s.devices[0].mcu.version = {2, 3};
    PanelOnSim p(s);
    p.panel.OnInitDialog();
    const std::string& info = p.panel.Fields().info;
    // Compares only the end of the text, as the part before it varies with the boards found.
    EXPECT_EQ(info.substr(info.size() - std::string(c.ending).size()), c.ending) << c.name;
    EXPECT_EQ(p.panel.Fields().unlock89, c.unlock) << c.name;
  }
}

TEST(Discovery, VersionLabelKeepsTheLastSuccessfulGreeting) {
  sim::BoardSettings s = Devices({0, sim::kNever});
  // Both bytes are shown in decimal, so 0xFF reads 255. The silent second device must not clear
  // the label, though a failed GetVer button does.
  s.devices[0].mcu.version = {0xFF, 0x00};
  PanelOnSim p(s);
  p.panel.OnInitDialog();
  EXPECT_EQ(p.panel.Fields().versionText, "v.255.0");
}

TEST(Discovery, AFailingGpioBlockShowsAsAFailedGreetingAndEveryDeviceIsVisited) {
  sim::BoardSettings s = Devices({0, 0, 0});
  s.devices[2].gpioOpenFails = true;
  PanelOnSim p(s);
  p.panel.OnInitDialog();
  EXPECT_EQ(p.panel.Fields().info, "VEXLO SDK opened, found 1/3 [boards/devices] GPIO init error");
  // The failed opening counts too: one attempt for each of the three devices.
  EXPECT_EQ(p.board.CallCounts().gpioOpen, 3u);
  EXPECT_TRUE(p.board.Mcu(1).Unlocked());
}

TEST(Discovery, SdkOpenFailureStopsAtTheMessage) {
  sim::BoardSettings s;
  s.sdk.initFails = true;
  PanelOnSim p(s);
  p.panel.OnInitDialog();
  EXPECT_EQ(p.view.messages, (std::vector<std::string>{"VEXLO SDK failed\nContinue not possible"}));
  EXPECT_EQ(p.view.cancels, 1);
  // Start-up stops before it asks for boards, as nothing may be asked of an SDK that did not open.
  EXPECT_EQ(p.board.CallCounts().boardCount, 0u);
  p.panel.OnCancel();
  // Nothing was opened, so closing the dialog must not release it.
  EXPECT_EQ(p.board.CallCounts().uninit, 0u);
}

TEST(Discovery, NoBoardOrNoDeviceReleasesTheSdkOnce) {
  const struct {
    std::int32_t boards;
    std::size_t devices;
  } cases[] = {{1, 0}, {0, 1}};
  // A board without devices and a device without a board are treated alike; both counts have to be
  // above zero.
  for (const auto& c : cases) {
    sim::BoardSettings s;
    s.boards = c.boards;
    s.devices.resize(c.devices);
    PanelOnSim p(s);
    p.panel.OnInitDialog();
    EXPECT_EQ(p.view.messages, (std::vector<std::string>{"No Boards found\nContinue not possible"}));
    EXPECT_EQ(p.view.cancels, 1);
    // The SDK is already released when start-up gives up, so the OnCancel that follows must leave
    // the count at 1.
    EXPECT_EQ(p.panel.SdkOpen(), 0);
    p.panel.OnCancel();
    EXPECT_EQ(p.board.CallCounts().uninit, 1u) << c.boards << "/" << c.devices;
  }
}

TEST(Teardown, CancelReleasesTheSdk) {
  PanelOnSim p;
  p.panel.OnInitDialog();
  p.panel.OnCancel();
  EXPECT_EQ(p.board.CallCounts().uninit, 1u);
  EXPECT_FALSE(p.board.SdkOpen());
}

}  // namespace
}  // namespace vexlo
