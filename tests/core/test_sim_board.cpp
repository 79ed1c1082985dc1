// The simulated board's GPIO blocks and SDK bookkeeping.

#include <gtest/gtest.h>

#include "core/sim/sim_board.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using sim::BoardSettings;
using sim::SimBoard;

// Starts each test with the SDK initialised and the GPIO block of device 0 open. The order
// matters: a board hands out no device handles before a successful init, and opening needs one.
// The ASSERTs in SetUp keep a test body from running on a zero handle.
struct OpenBoard : ::testing::Test {
  SimBoard board;
  sdk::TwHandle gpio = 0;
  void SetUp() override {
    ASSERT_EQ(board.TwInitSDK(), 1);
    gpio = board.TwGPIOOpen(board.TwGetDeviceHandle(0));
    ASSERT_NE(gpio, 0u);
  }
};

TEST_F(OpenBoard, SetBitsMapsBitNToLineFirstPlusNAndIgnoresBitsAboveTheWidth) {
  ASSERT_EQ(board.TwGPIOEnableOutput(gpio, 8, 32, 1), 1);
  const std::uint32_t value = 0xFFFFFFF5;  // only the low 4 bits count
  ASSERT_EQ(board.TwGPIOSetBits(gpio, 10, 4, &value), 1);
  std::uint32_t read = 0;
  ASSERT_EQ(board.TwGPIOGetBits(gpio, 8, 8, &read), 1);
  EXPECT_EQ(read, 0x14u) << "lines 10..13 = 1,0,1,0 are bits 2..5; the rest low";
  EXPECT_TRUE(board.LineLevel(0, 10));
  EXPECT_FALSE(board.LineLevel(0, 11));
  EXPECT_FALSE(board.LineLevel(0, 14));
}

TEST_F(OpenBoard, OutputLinesReadTheirDrivenLevelInputsReadWhatTheChipDrives) {
  const std::uint32_t low = 0;
  board.TwGPIOSetBits(gpio, sim::line::kAck, 1, &low);
  // Starts at neither 0 nor 1, so a read that left it untouched would fail the check.
  std::uint32_t v = 7;
  board.TwGPIOGetBits(gpio, sim::line::kAck, 1, &v);
  EXPECT_EQ(v, 1u) << "still an input: the MCU drives its acknowledge level";
  // The low level set while the line was still an input takes effect here, with no second
  // TwGPIOSetBits.
  board.TwGPIOEnableOutput(gpio, sim::line::kAck, 1, 1);
  board.TwGPIOGetBits(gpio, sim::line::kAck, 1, &v);
  EXPECT_EQ(v, 0u) << "an output reads back what the host drives";
}

TEST_F(OpenBoard, RangesOutsideTheBlockOrWiderThanAWordFail) {
  std::uint32_t v = 0;
  EXPECT_EQ(board.TwGPIOGetBits(gpio, 63, 1, &v), 1);
  EXPECT_EQ(board.TwGPIOGetBits(gpio, 63, 2, &v), 0);
  EXPECT_EQ(board.TwGPIOGetBits(gpio, 0, 33, &v), 0);
  EXPECT_EQ(board.TwGPIOSetBits(gpio, 0, 0, &v), 0);
  EXPECT_EQ(board.TwGPIOEnableOutput(gpio, 64, 1, 1), 0);
}

TEST_F(OpenBoard, AClosedOrUnknownHandleFailsEveryLineOperation) {
  board.TwGPIOClose(gpio);
  std::uint32_t v = 0;
  EXPECT_EQ(board.TwGPIOGetBits(gpio, 4, 1, &v), 0);
  EXPECT_EQ(board.TwGPIOSetBits(0, 4, 1, &v), 0);
  EXPECT_EQ(board.TwGPIOEnableOutput(0xBAD, 4, 1, 1), 0);
  // The close released the only open block, and the failed calls opened none.
  EXPECT_EQ(board.OpenGpioBlocks(), 0);
}

TEST(SimBoardSettings, CountsHandlesAndOpenFailures) {
  BoardSettings s;
  s.boards = 3;
  s.devices.resize(3);
  s.devices[1].gpioOpenFails = true;
  SimBoard board(s);
  EXPECT_EQ(board.TwGetBoardCount(), 0) << "nothing before the SDK is open";
  ASSERT_EQ(board.TwInitSDK(), 1);
  EXPECT_EQ(board.TwGetBoardCount(), 3);
  EXPECT_EQ(board.TwGetDeviceCount(), 3);
  EXPECT_NE(board.TwGetDeviceHandle(2), 0u);
  EXPECT_EQ(board.TwGetDeviceHandle(3), 0u);
  EXPECT_NE(board.TwGPIOOpen(board.TwGetDeviceHandle(0)), 0u);
  EXPECT_EQ(board.TwGPIOOpen(board.TwGetDeviceHandle(1)), 0u);
  EXPECT_EQ(board.TwGPIOOpen(0), 0u);
}

TEST(SimBoardSettings, InitCanFail) {
  BoardSettings s;
  s.sdk.initFails = true;
  SimBoard board(s);
  EXPECT_EQ(board.TwInitSDK(), 0);
  EXPECT_EQ(board.TwGetDeviceCount(), 0);
  EXPECT_EQ(board.TwGetDeviceHandle(0), 0u);
}

TEST(SimBoardSettings, LineOperationsFailFromTheNthCall) {
  BoardSettings s;
  // The count starts at 1 and is shared by all three operations: enable and set pass as calls 1
  // and 2, then get and set fail as 3 and 4. Failed calls still count, hence the total of 4, while
  // opening the block does not.
  s.sdk.lineOpsFailFrom = 3;
  SimBoard board(s);
  board.TwInitSDK();
  const auto gpio = board.TwGPIOOpen(board.TwGetDeviceHandle(0));
  std::uint32_t v = 1;
  EXPECT_EQ(board.TwGPIOEnableOutput(gpio, 8, 1, 1), 1);
  EXPECT_EQ(board.TwGPIOSetBits(gpio, 8, 1, &v), 1);
  EXPECT_EQ(board.TwGPIOGetBits(gpio, 8, 1, &v), 0);
  EXPECT_EQ(board.TwGPIOSetBits(gpio, 8, 1, &v), 0);
  EXPECT_EQ(board.CallCounts().lineOps, 4u);
}

TEST(SimBoardSettings, ObserverSeesEveryLinkLineChangeWhoeverDrivesIt) {
  testing::LinkOnSim s;
  testing::LineLog log;
  s.board.SetLineObserver(0, &log);
  ASSERT_EQ(log.entries.size(), 1u) << "current levels at once";
  const std::uint32_t high = 1;
  s.board.TwGPIOSetBits(s.gpio, 20, 1, &high);  // not a link line
  EXPECT_EQ(log.entries.size(), 1u);
  // Selecting the chip makes it present its first bit on the data line in
  // the same change (it last received 0x00, so the line goes low).
  const std::uint32_t low = 0;
  // Both line changes arrive as one entry, so the count goes from 1 to 2, not 3.
  s.board.TwGPIOSetBits(s.gpio, sim::line::kCs, 1, &low);
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_FALSE(testing::LineLog::Level(log.entries[1].levels, sim::line::kCs));
  EXPECT_FALSE(testing::LineLog::Level(log.entries[1].levels, sim::line::kMiso));
  // A null observer detaches the log, so raising the select line again adds no entry.
  s.board.SetLineObserver(0, nullptr);
  s.board.TwGPIOSetBits(s.gpio, sim::line::kCs, 1, &high);
  EXPECT_EQ(log.entries.size(), 2u);
}

}  // namespace
}  // namespace vexlo
