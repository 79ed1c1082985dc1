// The serial link's primitives, driven through the simulated board at line level.

#include <gtest/gtest.h>

#include <string>

#include "core/mcu/link.h"
#include "core/mcu/mcu_commands.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using namespace mcu;
using testing::LineLog;
using testing::LinkOnSim;

// Drives the link's byte, polling, block and trace functions against a simulated board and judges
// them by line levels, counts of line calls and the link context. A test that exchanges single
// bytes sets linkOk to 1 and opens and closes the frame itself, whereas LinkExchangeBlock does
// this on its own. Tracing is armed by TraceStart, filled by the exchanges and written out and
// switched off by TraceDump. The poll setting counts the answers before the ready one: 5 means
// ready at the sixth poll.
sim::BoardSettings ReadyAfter(std::int32_t polls) {
  sim::BoardSettings s;
  s.devices[0].mcu.readyAfterPolls = polls;
  return s;
}

TEST(TicksPerUs, TruncatesAndNeverGoesBelowOne) {
  const struct {
    std::int64_t frequency;
    std::uint32_t expected;
  } cases[] = {{10'000'000, 10}, {2'500'000, 2}, {1'000'000'000, 1000}, {999'999, 1}, {0, 1}, {-5, 1}};
  // The division drops the fraction, so 2.5 ticks become 2. 999'999 would give 0 and is raised to
  // 1, as a factor of 0 would cancel the waits computed from it.
  for (const auto& c : cases) EXPECT_EQ(TicksPerUs(c.frequency), c.expected) << c.frequency;
}

TEST(Link, SendsMostSignificantBitFirstOneLevelPerRisingEdge) {
  LinkOnSim s;
  LineLog log;
  s.board.SetLineObserver(0, &log);
  s.link.linkOk = 1;
  LinkFrameBegin(s.link, s.gpio);
  EXPECT_EQ(LinkExchangeByte(s.link, s.gpio, 0xA5), 1);
  LinkFrameEnd(s.link, s.gpio);
  // 0xA5 is 1010 0101 in binary, read here from the top bit down.
  EXPECT_EQ(log.AtRisingClock(sim::line::kMosi), (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));
  EXPECT_EQ(s.link.linkOk, 1);
  EXPECT_FALSE(s.board.LineLevel(0, sim::line::kSck)) << "clock idles low";
  EXPECT_TRUE(s.board.LineLevel(0, sim::line::kCs)) << "select high after the frame";
  EXPECT_TRUE(s.board.LineLevel(0, sim::line::kMosi)) << "data keeps the last bit";
}

TEST(Link, ClockHighAndByteGapLastAtLeastTheirMandatedWaits) {
  LinkOnSim s;
  LineLog log;
  s.board.SetLineObserver(0, &log);
  std::uint8_t reply[2] = {};
  McuTransaction(s.link, s.gpio, GET_VERSION, nullptr, reply);
  const std::int64_t perUs = static_cast<std::int64_t>(s.link.ticksPerUs);
  std::int64_t rise = -1;
  std::int64_t lastFall = -1;
  int bits = 0;
  // Starts at 1 because an edge is a difference between two neighbouring entries.
  for (std::size_t i = 1; i < log.entries.size(); ++i) {
    const bool was = LineLog::Level(log.entries[i - 1].levels, sim::line::kSck);
    const bool now = LineLog::Level(log.entries[i].levels, sim::line::kSck);
    if (!was && now) {
      // `bits` counts finished bits, so a multiple of 8 at a rising edge means a new byte begins:
      // with 8 done, this is the gap between the first and second byte. The very first rise has no
      // fall before it and is left out.
      if (bits > 0 && bits % 8 == 0) {
        EXPECT_GE(log.entries[i].counter - lastFall, kByteGapUs * perUs) << "gap before bit " << bits;
      }
      rise = log.entries[i].counter;
    } else if (was && !now) {
      EXPECT_GE(log.entries[i].counter - rise, kClockHighUs * perUs) << "clock high of bit " << bits;
      lastFall = log.entries[i].counter;
      ++bits;
    }
  }
  // Five bytes in all. Without this count, a log with no clock edges would pass the checks above.
  EXPECT_EQ(bits, 5 * 8);
}

TEST(Link, ExchangeByteReceivesWhatTheChipShiftsOut) {
  LinkOnSim s;
  // The chip sends back, in each slot, the byte it received in the one before.
  s.link.linkOk = 1;
  LinkFrameBegin(s.link, s.gpio);
  std::uint8_t rx = 0;
  LinkExchangeByte(s.link, s.gpio, 0x3C, &rx);
  // The 0x00 only supplies clocks for the echo of 0x3C; rx from the first exchange is overwritten.
  LinkExchangeByte(s.link, s.gpio, 0x00, &rx);
  LinkFrameEnd(s.link, s.gpio);
  EXPECT_EQ(rx, 0x3C);
}

TEST(LinkWaitReady, ReturnsAtTheReadyByteAndCountsTheHundredthPoll) {
  const struct {
    std::int32_t readyAfter;
    std::int32_t result;
    // One more than readyAfter while that fits: 99 is answered by the hundredth and last poll, 100
    // comes too late.
    std::int32_t polls;
  } cases[] = {{0, 1, 1}, {5, 1, 6}, {99, 1, 100}, {100, 0, 100}, {sim::kNever, 0, 100}};
  for (const auto& c : cases) {
    LinkOnSim s(ReadyAfter(c.readyAfter));
    s.link.linkOk = 1;
    LinkFrameBegin(s.link, s.gpio);
    LinkExchangeByte(s.link, s.gpio, UNLCK89_CMD);
    // Armed after the command byte, so traceLen counts the polls alone.
    TraceStart(s.link);
    EXPECT_EQ(LinkWaitReady(s.link, s.gpio), c.result) << "ready after " << c.readyAfter;
    EXPECT_EQ(s.link.traceLen, c.polls) << "ready after " << c.readyAfter;
    for (std::int32_t i = 0; i < s.link.traceLen; ++i) EXPECT_EQ(s.link.traceTx[static_cast<size_t>(i)], 0x00);
    if (c.result) {
      EXPECT_EQ(s.link.traceRx[static_cast<size_t>(c.polls - 1)], MCU_READY);
    }
    LinkFrameEnd(s.link, s.gpio);
  }
}

TEST(LinkWaitReady, ReadyAtTheLastPollStillReportsAFailedPoll) {
  LinkOnSim s(ReadyAfter(99));
  s.link.linkOk = 1;
  LinkFrameBegin(s.link, s.gpio);
  LinkExchangeByte(s.link, s.gpio, UNLCK89_CMD);
  // Fail only the first data read of poll 50: that poll comes back
  // corrupted, the chip goes on undisturbed and answers ready at poll 100.
  const std::uint64_t next = s.board.CallCounts().lineOps + 1;
  // A poll takes 32 line calls, four for each bit. The 49 polls before take 49 * 32 = 1568, so
  // next + 1568 is the first call of poll 50 and 2 more reach its data read.
  s.board.InjectLineOpFailures(next + 49 * 32 + 2, 1);
  EXPECT_EQ(LinkWaitReady(s.link, s.gpio), 0);
  LinkFrameEnd(s.link, s.gpio);
  // `next` is one past the old count, hence the + 1 on the left; the one on the right is the call
  // that ends the frame.
  EXPECT_EQ(s.board.CallCounts().lineOps - next + 1, 100u * 32 + 1) << "all 100 polls clocked";
}

TEST(LinkExchangeBlock, CountZeroOnlyTogglesTheSelect) {
  LinkOnSim s;
  LineLog log;
  s.board.SetLineObserver(0, &log);
  const std::uint64_t before = s.board.CallCounts().lineOps;
  EXPECT_EQ(LinkExchangeBlock(s.link, s.gpio, 0, nullptr, nullptr), 1);
  // The select lines alone take these three calls. With no byte to move, the null buffers are
  // accepted.
  EXPECT_EQ(s.board.CallCounts().lineOps - before, 3u);
  EXPECT_TRUE(log.AtRisingClock(sim::line::kMosi).empty());
  EXPECT_TRUE(s.board.LineLevel(0, sim::line::kCs));
}

TEST(LinkExchangeBlock, AFailedCallDoesNotStopTheBlockAndShowsInTheResult) {
  LinkOnSim s;
  const std::uint8_t tx[3] = {1, 2, 3};
  std::uint8_t rx[3] = {};
  // 0xBAD stands in for a handle the board did not give out, so the line calls fail.
  EXPECT_EQ(LinkExchangeBlock(s.link, 0xBAD, 3, tx, rx), 0);
  EXPECT_EQ(s.link.linkOk, 0);
  EXPECT_EQ(LinkExchangeBlock(s.link, s.gpio, 3, tx, rx), 1) << "linkOk starts at 1 each time";
}

// Needs no board: the tests fill the context by hand. The text starts as "R" to show that a dump
// appends and keeps what was there.
struct Trace : ::testing::Test {
  LinkContext link;
  std::string text = "R";
};

TEST_F(Trace, DumpShowsAllPairsInTheLengthButAtMostSixteenBytes) {
  TraceStart(link);
  for (int i = 0; i < 20; ++i) {
    link.traceTx[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i);
    link.traceRx[static_cast<size_t>(i)] = static_cast<std::uint8_t>(0xF0 + (i & 0xF));
  }
  // Set by hand, as no exchange has run. The dump must state 20 but print only pairs 0 to 15.
  link.traceLen = 20;
  TraceDump(link, text);
  EXPECT_EQ(text,
            "R\nSPI frame len = 20"
            "\nTx: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "
            "\nRx: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ");
  EXPECT_EQ(link.traceOn, 0);
}

TEST_F(Trace, StartFillsThePatternsAndDumpWhenOffAppendsNothing) {
  TraceStart(link);
  EXPECT_EQ(link.traceTx[127], 0x89);
  EXPECT_EQ(link.traceRx[0], 0xAB);
  // With nothing recorded, the two pairs dumped are the fill patterns themselves.
  link.traceLen = 2;
  TraceDump(link, text);
  EXPECT_EQ(text, "R\nSPI frame len = 2\nTx: 89 89 \nRx: AB AB ");
  // The first dump switched tracing off, so this one must leave the text as it is.
  TraceDump(link, text);
  EXPECT_EQ(text, "R\nSPI frame len = 2\nTx: 89 89 \nRx: AB AB ");
}

TEST(TraceRecording, StopsAtOneHundredTwentyEightPairs) {
  LinkOnSim s;
  TraceStart(s.link);
  s.link.linkOk = 1;
  LinkFrameBegin(s.link, s.gpio);
  // Two exchanges more than the trace holds. Slot 127 must keep the value 127, not take 128 or 129
  // from the surplus.
  for (int i = 0; i < 130; ++i) LinkExchangeByte(s.link, s.gpio, static_cast<std::uint8_t>(i));
  LinkFrameEnd(s.link, s.gpio);
  EXPECT_EQ(s.link.traceLen, 128);
  EXPECT_EQ(s.link.traceTx[127], 127);
}

}  // namespace
}  // namespace vexlo
