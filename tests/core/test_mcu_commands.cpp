// The MCU command transactions, line operations and loop test on the simulated board.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/mcu/mcu_commands.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using namespace mcu;
using testing::LinkOnSim;

// Drives the command layer on a simulated board and judges it by return values, by the bytes kept
// in the link's trace, and by what the chip or its lines show afterwards. LinkOnSim supplies the
// link, the line handle and the board, and tests that touch the link build a new one, so nothing
// carries over. Where a failure must hit a known moment, the test reads the board's count of line
// operations and places the fault relative to it. The packing, shape and hex parsing checks are
// plain tables without a board.
TEST(LedCode, PacksGreenAndRedTwice) {
  const struct {
    int green, red;
    // A nibble is green * 4 + red, and the code holds it twice: green 2 and red 3 give binary
    // 1011, hence 0xBB.
    std::uint8_t code;
  } cases[] = {{3, 0, 0xCC}, {1, 1, 0x55}, {3, 3, 0xFF}, {2, 3, 0xBB}, {0, 0, 0x00}};
  for (const auto& c : cases) EXPECT_EQ(LedCode(c.green, c.red), c.code) << c.green << "/" << c.red;
}

TEST(ShapeOf, KnownCodesTakeTheirShapeEveryOtherValueOneDataByte) {
  const struct {
    // The lookup takes the whole 32-bit value: 0x106 gets the default of one data byte and no
    // reply, although 0x06 alone means two reply bytes.
    std::uint32_t code;
    int data, reply;
  } cases[] = {{0x01, 1, 0}, {0x02, 0, 0}, {0x03, 0, 1}, {0x05, 2, 0}, {0x06, 0, 2}, {0xA1, 0, 1},
               {0x00, 1, 0}, {0x04, 1, 0}, {0xA2, 1, 0}, {0x106, 1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ShapeOf(c.code).dataBytes, c.data) << std::hex << c.code;
    EXPECT_EQ(ShapeOf(c.code).replyBytes, c.reply) << std::hex << c.code;
  }
}

struct Transaction : ::testing::Test {
  std::uint8_t data[2] = {};
  std::uint8_t reply[2] = {};
};

TEST_F(Transaction, GetVersionOnTheWire) {
  LinkOnSim s;
  TraceStart(s.link);
  EXPECT_EQ(McuTransaction(s.link, s.gpio, GET_VERSION, data, reply), 1);
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(reply[1], 12);
  // One command byte, one poll, two reply bytes and the echo make five pairs; the 0xF5 answer ends
  // the polling.
  ASSERT_EQ(s.link.traceLen, 5);
  const std::uint8_t tx[] = {0x06, 0, 0, 0, 0};
  const std::uint8_t rx[] = {0xF5, 1, 12, 0x06};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.link.traceTx[static_cast<size_t>(i)], tx[i]);
  // Starts at 1 because the byte that comes in with the command is not checked, so rx[0] belongs
  // to slot 1, the poll.
  for (int i = 1; i < 5; ++i) EXPECT_EQ(s.link.traceRx[static_cast<size_t>(i)], rx[i - 1]);
}

TEST_F(Transaction, CommandsReachTheChipWithTheirData) {
  LinkOnSim s;
  data[0] = 0xBB;
  EXPECT_EQ(McuTransaction(s.link, s.gpio, SET_BOARD_LEDS, data, reply), 1);
  EXPECT_EQ(s.board.Mcu(0).LedCode(), 0xBB);
  data[0] = 6;
  data[1] = 127;
  EXPECT_EQ(McuTransaction(s.link, s.gpio, SET_SINGLE_CHANNEL_VOLUME, data, reply), 1);
  EXPECT_EQ(s.board.Mcu(0).Attenuation(6), 127);
  EXPECT_EQ(McuTransaction(s.link, s.gpio, UNLCK89_CMD, data, reply), 1);
  EXPECT_TRUE(s.board.Mcu(0).Unlocked());
}

TEST_F(Transaction, EachCauseOfFailureClocksTheWholeFrame) {
  struct Case {
    const char* name;
    sim::BoardSettings settings;
    std::int32_t pairs;
  };
  sim::BoardSettings silent, wrongEcho, lineFails;
  silent.devices[0].mcu.readyAfterPolls = sim::kNever;
  wrongEcho.devices[0].mcu.echo = 0x07;
  // A silent chip uses up all 100 polls, 104 pairs in total, while a wrong echo follows a normal
  // wait and takes 5. Reply and echo slots are clocked in both, so the frame keeps its shape even
  // after a failed wait.
  Case cases[] = {{"silent MCU", silent, 1 + 100 + 2 + 1}, {"wrong echo", wrongEcho, 1 + 1 + 2 + 1}};
  for (Case& c : cases) {
    LinkOnSim s(c.settings);
    TraceStart(s.link);
    EXPECT_EQ(McuTransaction(s.link, s.gpio, GET_VERSION, data, reply), 0) << c.name;
    EXPECT_EQ(s.link.traceLen, c.pairs) << c.name;
    EXPECT_TRUE(s.board.LineLevel(0, GPIO_CS)) << c.name << ": frame closed";
  }
  // Line operations failing from the first byte's last bit on: every byte
  // and poll is still clocked and the frame end is still written.
  LinkOnSim s;
  const std::uint64_t before = s.board.CallCounts().lineOps;
  // Opening the frame takes 2 operations and a byte 32, four per bit, so operation 32 lies in the
  // command's last bit (31 to 34). The count of 0 sets no end to the failures.
  s.board.InjectLineOpFailures(before + 2 + 30, 0);
  EXPECT_EQ(McuTransaction(s.link, s.gpio, UNLCK89_CMD, data, reply), 0);
  // Open, command, 100 polls, echo and close: 3267 operations. This command has neither data nor
  // reply bytes, so they add nothing.
  EXPECT_EQ(s.board.CallCounts().lineOps - before, 2u + 32 + 100 * 32 + 32 + 1);
}

TEST_F(Transaction, CodeAboveOneByteSendsItsLowByteAndNeverMatchesTheEcho) {
  LinkOnSim s;
  TraceStart(s.link);
  // The echo is one byte but is compared with the full code, so 0x06 coming back does not match
  // 0x106.
  EXPECT_EQ(McuTransaction(s.link, s.gpio, 0x106, data, reply), 0);
  EXPECT_EQ(s.link.traceTx[0], 0x06);
}

struct LineOps : ::testing::Test {
  LinkOnSim s;
};

TEST_F(LineOps, ResetPulsesTheLineAndRestartsTheChip) {
  std::uint8_t data[2] = {0x55, 0};
  McuTransaction(s.link, s.gpio, SET_BOARD_LEDS, data, nullptr);
  // The LED code must be non-zero before the reset, or the 0 read afterwards would prove nothing.
  ASSERT_EQ(s.board.Mcu(0).LedCode(), 0x55);
  EXPECT_EQ(McuReset(s.link, s.gpio), 1);
  EXPECT_TRUE(s.board.LineLevel(0, GPIO_RESET));
  EXPECT_EQ(s.board.Mcu(0).LedCode(), 0) << "firmware restarted";
}

TEST_F(LineOps, HeldInResetTheChipAnswersNothingUntilReleased) {
  std::uint8_t reply[2] = {};
  EXPECT_EQ(McuHoldReset(s.link, s.gpio), 1);
  EXPECT_FALSE(s.board.LineLevel(0, GPIO_RESET));
  EXPECT_EQ(McuTransaction(s.link, s.gpio, GET_VERSION, nullptr, reply), 0);
  EXPECT_EQ(McuReset(s.link, s.gpio), 1);
  EXPECT_EQ(McuTransaction(s.link, s.gpio, GET_VERSION, nullptr, reply), 1);
}

TEST_F(LineOps, AckLeavesTheLineLevelInTheLineValue) {
  const std::uint32_t high = 0xFF;
  s.board.TwGPIOSetBits(s.gpio, GPIO_ACK, 1, &high);
  EXPECT_EQ(McuReadAck(s.link, s.gpio), 1);
  EXPECT_EQ(s.link.lineValue, 1u);
  // With an unknown handle the return value alone tells of the failure; lineValue is not a result
  // then.
  EXPECT_EQ(McuReadAck(s.link, 0xBAD), 0);
}

TEST(LoopTest, HealthyLinkEchoesEachByteOneSlotLater) {
  LinkOnSim s;
  std::uint8_t request[144] = {}, reply[144] = {};
  std::uint32_t len = 4;
  const std::string text = LinkLoopTest(s.link, s.gpio, len, request, reply);
  EXPECT_EQ(text.substr(0, text.rfind("\nRx: ")), "SPI test OK(Packet 4 )\nTx: 00 01 02 03 ");
  // The first received byte answers nothing sent here, so its value is left open: 8 skips the
  // five-character label and that byte's two digits and space.
  EXPECT_EQ(text.substr(text.rfind("\nRx: ") + 8), "00 01 02 ");
  EXPECT_EQ(s.link.linkOk, 1);
}

TEST(LoopTest, LengthIsLimitedAndWrittenBack) {
  // With the echo one slot late, two bytes are the least that give one comparison, so 0 and 1 are
  // raised to 2.
  const struct {
    std::uint32_t in, out;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {127, 127}, {128, 128}, {500, 128}};
  for (const auto& c : cases) {
    LinkOnSim s;
    std::uint8_t request[144] = {}, reply[144] = {};
    std::uint32_t len = c.in;
    const std::string text = LinkLoopTest(s.link, s.gpio, len, request, reply);
    EXPECT_EQ(len, c.out);
    // Searching backwards from position 0 can match only at the front, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("SPI test OK(Packet " + std::to_string(c.out) + " )", 0), 0u) << text;
  }
}

TEST(LoopTest, SameSlotEchoGivesOneErrorPerComparedByte) {
  sim::BoardSettings shorted;
  shorted.devices[0].misoShortToMosi = true;
  LinkOnSim s(shorted);
  std::uint8_t request[144] = {}, reply[144] = {};
  std::uint32_t len = 4;
  // Sent byte i is compared with received byte i + 1. Without the delay 00 meets 01, 01 meets 02
  // and 02 meets 03; the last byte has no later slot, so four bytes give three comparisons.
  EXPECT_EQ(LinkLoopTest(s.link, s.gpio, len, request, reply),
            "SPI test FAIL 3 errors(first at 0x00)\n00: 00 -> 01\n01: 01 -> 02\n02: 02 -> 03");
  EXPECT_EQ(s.link.linkOk, 0);
}

TEST(LoopTest, LineFailureWithoutMismatchPrintsNoFirstByte) {
  LinkOnSim s;
  std::uint8_t request[144] = {}, reply[144] = {};
  std::uint32_t len = 2;
  // Only the final select write fails: every byte came back right.
  s.board.InjectLineOpFailures(s.board.CallCounts().lineOps + 2 + 2 * 32 + 1, 1);
  EXPECT_EQ(LinkLoopTest(s.link, s.gpio, len, request, reply), "SPI test FAIL 0 errors(first at 0xFFFFFFFF)");
}

TEST(ParseHexField, FollowsTheCLibrarysHexConversion) {
  const char* texts[] = {"a",  "1FF", " 1f", "0x10", "0X10z", "0x",       "0xg", "+a", "-1", "-0x10",
                         "\t5", "0x-1", "",   "  ",   "xyz",   "ffffffff", "x1",  "- 1", "g", "0x0"};
  for (const char* t : texts) {
    unsigned expected = 0;
    // The platform's own sscanf supplies the expected result, so the table holds texts alone. A
    // minus sign wraps: -0x10 reads as 0xFFFFFFF0.
    const bool parsed = std::sscanf(t, "%x", &expected) == 1;
    const auto got = ParseHexField(t);
    EXPECT_EQ(got.has_value(), parsed) << "'" << t << "'";
    if (got && parsed) {
      EXPECT_EQ(*got, expected) << "'" << t << "'";
    }
  }
}

// Past 32 bits each C library goes its own way (Windows saturates at 32
// bits): the field reads as glibc does everywhere, the low 32 bits of the
// 64-bit value, saturating past 64 bits.
TEST(ParseHexField, BeyondThirtyTwoBitsKeepsTheLowBitsOfTheSixtyFourBitValue) {
  const struct {
    const char* text;
    // For -123456789 the low half is 0x100000000 - 0x23456789 = 0xDCBA9877. Seventeen digits
    // overflow 64 bits and give all ones even with a minus sign; negating after saturation would
    // give 1.
    std::uint32_t value;
  } cases[] = {
      {"123456789", 0x23456789u},         {"fffffffff", 0xFFFFFFFFu},        {"-123456789", 0xDCBA9877u},
      {"123456789abcdef0", 0x9ABCDEF0u}, {"123456789abcdef01", 0xFFFFFFFFu}, {"-123456789abcdef01", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHexField(c.text), c.value) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace vexlo
