// The board's tables as both sides read them: the host's start-up set-up
// against the wiring the simulated chip sits on, and every command of the
// command set through the host's framing and the chip's decoding.

#include <gtest/gtest.h>

#include "core/board/mcu_command_set.h"
#include "core/board/wiring.h"
#include "core/mcu/mcu_commands.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using testing::LinkOnSim;
using testing::PanelOnSim;

TEST(BoardWiring, StartUpLeavesTheLinkIdleTheChipRunningAndEverySwitchLineALowOutput) {
  PanelOnSim p;
  p.panel.OnInitDialog();
  const board::McuLines& l = board::kMcuLines;
  for (std::size_t d = 0; d < p.board.DeviceCount(); ++d) {
    for (std::uint32_t line : {l.sck, l.mosi, l.cs, l.reset}) {
      EXPECT_TRUE(p.board.IsOutput(d, line)) << "device " << d << ": host drives line " << line;
    }
    for (std::uint32_t line : {l.miso, l.ack}) {
      EXPECT_FALSE(p.board.IsOutput(d, line)) << "device " << d << ": chip drives line " << line;
    }
    EXPECT_FALSE(p.board.LineLevel(d, l.sck)) << d;
    EXPECT_TRUE(p.board.LineLevel(d, l.cs)) << d;
    EXPECT_FALSE(p.board.Mcu(d).InReset()) << d;
    for (std::size_t c = 0; c < board::kAudioChannels.size(); ++c) {
      for (std::uint32_t line : {board::kAudioChannels[c].gainSw, board::kAudioChannels[c].micOn}) {
        EXPECT_TRUE(p.board.IsOutput(d, line) && !p.board.LineLevel(d, line))
            << "device " << d << " channel " << c << " line " << line;
      }
    }
  }
}

// Each command: code, its data, one ready poll, its reply, the echo.
TEST(McuCommandSet, EveryCommandCompletesWithTheSimulatedChip) {
  for (const board::McuCommand& command : board::kMcuCommands) {
    LinkOnSim s;
    std::uint8_t data[board::kMaxDataBytes] = {};
    std::uint8_t reply[board::kMaxReplyBytes] = {};
    mcu::TraceStart(s.link);
    EXPECT_EQ(mcu::McuTransaction(s.link, s.gpio, command.code, data, reply), 1) << int{command.code};
    EXPECT_EQ(s.link.traceLen, 1 + command.dataBytes + 1 + command.replyBytes + 1) << int{command.code};
    EXPECT_EQ(s.board.Mcu(0).CommandsDone(), 1u) << int{command.code};
  }
}

}  // namespace
}  // namespace vexlo
