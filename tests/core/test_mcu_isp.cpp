// In-system programming against the simulated MCU's programming interface.

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

#include "core/mcu/mcu_commands.h"
#include "core/programmer/mcu_isp.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using programmer::HexImage;
using programmer::McuIsp;

// Runs erase, programming, compare and busy waits through McuIsp on a simulated chip, then checks
// the report's texts and progress, the flash and fuses, and the number of line operations used.
// The Isp fixture ties these together: Start builds a board and an McuIsp on it, and EnterProgMode
// must come before programming or comparing. Faults come from the board settings, for a slow or
// odd chip, or from a line operation picked by its number. That arithmetic rests on one four-byte
// instruction taking 2 + 32 * 4 + 1 = 131 line operations. The report keeps the running text and a
// copy of it at each ShowInfo, so whole texts can be compared.
class RecordingReport : public programmer::IspReport {
 public:
  void SetInfo(const std::string& text) override { info = text; }
  void AppendInfo(const std::string& text) override { info += text; }
  void ShowInfo() override { shown.push_back(info); }
  void SetProgressRange(std::int32_t maximum) override { range = maximum; }
  void SetProgress(std::int32_t position) override { progress.push_back(position); }

  std::string info;
  std::vector<std::string> shown;
  // Stays -1 until a run sets a range, so an unset range cannot pass for an empty one.
  std::int32_t range = -1;
  std::vector<std::int32_t> progress;
};

// Fast chip: every write done by the first poll, unless a test says otherwise.
sim::BoardSettings FastChip() {
  sim::BoardSettings s;
  s.devices.resize(1);
  auto& m = s.devices[0].mcu;
  m.eraseBusyPolls = m.pageBusyPolls = m.fuseBusyPolls = 0;
  return s;
}

HexImage Image(std::uint32_t endAddr, std::uint8_t seed = 0) {
  HexImage hex;
  // The end address is inclusive. Since 7 is odd, 256 consecutive bytes all differ before the
  // pattern repeats, so a page written to a neighbour's place shows up.
  for (std::uint32_t i = 0; i <= endAddr; ++i) hex.image[i] = static_cast<std::uint8_t>(i * 7 + seed);
  hex.endAddr = hex.highAddr = endAddr;
  hex.loaded = true;
  return hex;
}

struct Isp : ::testing::Test {
  // May be called again within a test to get a new board. The report is not cleared, so text from
  // an earlier run stays until the next SetInfo.
  void Start(sim::BoardSettings settings = FastChip()) {
    s = std::make_unique<testing::LinkOnSim>(std::move(settings));
    isp = std::make_unique<McuIsp>(s->link, s->gpio, 3, report);
  }
  // The reference belongs to the current board, so it must not be kept across another Start.
  const sim::SimMcu& Chip() const { return s->board.Mcu(0); }
  std::unique_ptr<testing::LinkOnSim> s;
  RecordingReport report;
  // Declared last and so destroyed first, while the link and the report it was built on still
  // exist.
  std::unique_ptr<McuIsp> isp;
};

TEST_F(Isp, EntryReadsFusesAndLockIntoItsText) {
  sim::BoardSettings settings = FastChip();
  settings.devices[0].mcu.fuseLow = 0x12;
  settings.devices[0].mcu.lock = 0x3C;
  Start(settings);
  EXPECT_EQ(isp->EnterProgMode(), 1);
  EXPECT_TRUE(isp->progModeOk);
  EXPECT_EQ(report.info, "MCU 3 reseted\nPut to prog mode 53\nFuses: Low=12 High=DF Ext=F9\nLock=3C");
  EXPECT_TRUE(Chip().InProgrammingMode());
  // Reset must still be low here: the chip stays in programming mode while it is held, and
  // ReleaseReset ends that.
  EXPECT_FALSE(s->board.LineLevel(0, mcu::GPIO_RESET));
}

TEST_F(Isp, EntryFailures) {
  sim::BoardSettings wrongEcho = FastChip();
  wrongEcho.devices[0].mcu.progEcho = 0x00;
  Start(wrongEcho);
  // The return value covers the line operations alone, which worked; whether the chip answered
  // with the right echo is told by progModeOk. Callers need both.
  EXPECT_EQ(isp->EnterProgMode(), 1);
  EXPECT_FALSE(isp->progModeOk) << "any echo but 0x53";
  EXPECT_EQ(report.info, "MCU 3 reseted\nPut to prog mode 00\nFuses: Low=62 High=DF Ext=F9\nLock=FF");

  Start();
  s->board.InjectLineOpFailures(s->board.CallCounts().lineOps + 3, 1);  // the second reset write
  EXPECT_EQ(isp->EnterProgMode(), 0);
  EXPECT_FALSE(isp->progModeOk);
  EXPECT_EQ(report.info, "GPIO ERROR");
}

TEST_F(Isp, ProgramThenCompareMatchesAndTheFlashHoldsTheImage) {
  Start();
  ASSERT_EQ(isp->EnterProgMode(), 1);
  const HexImage hex = Image(0x0040);
  EXPECT_EQ(isp->ProgramFlash(hex), 1);
  EXPECT_EQ(report.info,
            "Start erase\nErase Finished\nAdjust len to 0x0080\nStart programming"
            "\nProgramming finished\nFuses set to: Low=DE High=DD Ext=FF");
  EXPECT_EQ(report.range, 0x80);
  // End address 0x40 means 65 bytes, rounded up to two pages of 64, 0x80 in all. Progress starts
  // at 0 and then moves by a page.
  EXPECT_EQ(report.progress, (std::vector<std::int32_t>{0, 64, 128}));
  EXPECT_EQ(report.shown.size(), 3u);
  EXPECT_TRUE(std::equal(hex.image.begin(), hex.image.begin() + 0x80, Chip().Flash().begin()));
  EXPECT_EQ(Chip().Flash()[0x80], 0xFF);
  EXPECT_EQ(Chip().FuseLow(), 0xDE);
  EXPECT_EQ(Chip().FuseHigh(), 0xDD);
  EXPECT_EQ(Chip().FuseExt(), 0xFF);

  EXPECT_EQ(isp->CompareFlash(hex), 1);
  EXPECT_EQ(report.info.substr(report.info.rfind('\n')), "\nCompare OK");
  char head[64];
  // Compare reports the exact 0x41 bytes, not the rounded length, and shows the first eight bytes
  // read.
  std::snprintf(head, sizeof head, "Readed 0x0041 bytes\n0000: %02X %02X %02X %02X %02X %02X %02X %02X", hex.image[0],
                hex.image[1], hex.image[2], hex.image[3], hex.image[4], hex.image[5], hex.image[6], hex.image[7]);
  EXPECT_EQ(report.info.substr(0, report.info.find("\nCompare")), head);
}

TEST_F(Isp, FullImageFillsEveryPage) {
  Start();
  ASSERT_EQ(isp->EnterProgMode(), 1);
  const HexImage hex = Image(0x1FFF, 3);
  EXPECT_EQ(isp->ProgramFlash(hex), 1);
  EXPECT_NE(report.info.find("Adjust len to 0x2000"), std::string::npos);
  // 0x2000 bytes are 128 pages of 64, plus the starting position 0.
  EXPECT_EQ(report.progress.size(), 129u);
  EXPECT_TRUE(std::equal(hex.image.begin(), hex.image.end(), Chip().Flash().begin()));
  EXPECT_EQ(isp->CompareFlash(hex), 1);
}

TEST_F(Isp, CompareReadsExactlyAnOddRange) {
  Start();
  ASSERT_EQ(isp->EnterProgMode(), 1);
  HexImage hex = Image(0x0004);
  isp->ProgramFlash(hex);
  hex.image[5] = 0x00;  // outside the range: not read, not compared
  report.progress.clear();
  const std::uint64_t before = s->board.CallCounts().lineOps;
  EXPECT_EQ(isp->CompareFlash(hex), 1);
  // Progress moves by a word of two bytes, and the last step is a single byte: 0, 2, 4, 5.
  EXPECT_EQ(report.progress, (std::vector<std::int32_t>{0, 2, 4, 5}));
  // An instruction reads one byte, so five bytes take 5 * 131 = 655 operations; a sixth read for
  // the other half of the last word would break the count.
  EXPECT_EQ(s->board.CallCounts().lineOps - before, 5u * (2 + 32 * 4 + 1)) << "five read instructions";
  EXPECT_EQ(report.range, 5);
}

TEST_F(Isp, CompareFindsAMismatchAndAReadFailure) {
  Start();
  ASSERT_EQ(isp->EnterProgMode(), 1);
  HexImage hex = Image(0x0010);
  EXPECT_EQ(isp->CompareFlash(hex), 0) << "the flash is blank";
  EXPECT_EQ(report.info.substr(report.info.rfind('\n')), "\nData mismatch");
  // 49 characters are the 20 of the first line with its line break, 6 for the address and 23 for
  // eight spaced bytes.
  EXPECT_EQ(report.info.substr(0, 49), "Readed 0x0011 bytes\n0000: FF FF FF FF FF FF FF FF");

  // Operation 500 falls in the fourth read instruction, which spans operations 394 to 524.
  s->board.InjectLineOpFailures(s->board.CallCounts().lineOps + 500, 1);
  EXPECT_EQ(isp->CompareFlash(hex), 0);
  // The address shown is the end of the range, 0x11, and not that of the read that failed.
  EXPECT_EQ(report.info, "MCU read error Addr=0011");
  EXPECT_EQ(report.shown.back(), "MCU read error Addr=0011");
}

TEST_F(Isp, EraseThatNeverFinishesIsReportedAndProgrammingGoesOn) {
  sim::BoardSettings settings = FastChip();
  settings.devices[0].mcu.eraseBusyPolls = 100;  // busy through all 100 polls, then done
  Start(settings);
  ASSERT_EQ(isp->EnterProgMode(), 1);
  const HexImage hex = Image(0x003F);
  // The polls themselves worked and the chip merely stayed busy, so the run still returns 1
  // despite the erase error in its text. A poll whose line operations fail is treated differently
  // and fails the run.
  EXPECT_EQ(isp->ProgramFlash(hex), 1);
  EXPECT_EQ(report.info,
            "Start erase\nErase Error\nAdjust len to 0x0040\nStart programming"
            "\nProgramming finished\nFuses set to: Low=DE High=DD Ext=FF");
}

TEST_F(Isp, PageThatStaysBusyFailsTheRunButLaterPagesAreStillWritten) {
  sim::BoardSettings settings = FastChip();
  // Ten busy answers outlast the wait after a page write.
  settings.devices[0].mcu.pageBusyPolls = 10;
  Start(settings);
  ASSERT_EQ(isp->EnterProgMode(), 1);
  const HexImage hex = Image(0x00BF);
  EXPECT_EQ(isp->ProgramFlash(hex), 0);
  EXPECT_EQ(report.info.substr(report.info.rfind('\n')), "\nProgramming ERROR");
  // All three pages, 0x00 to 0xBF, must be in the flash, so the run may not stop at the first page
  // that times out.
  EXPECT_TRUE(std::equal(hex.image.begin(), hex.image.begin() + 0xC0, Chip().Flash().begin()));
}

// Records out of address order: the range programmed and compared still
// reaches the highest byte, not only the last record's.
TEST_F(Isp, ProgramAndCompareCoverTheHighestByteWhateverTheRecordOrder) {
  // The first record fills 0x100 to 0x10F and the second 0x40 to 0x4F. Taking the end from the
  // last record would cover 0x50 bytes instead of 0x110.
  const char* file =
      ":10010000808182838485868788898A8B8C8D8E8F77\n"
      ":10004000404142434445464748494A4B4C4D4E4F38\n"
      ":00000001FF\n";
  HexImage hex;
  std::istringstream in(file, std::ios::in | std::ios::binary);
  ASSERT_EQ(programmer::LoadStream(in, hex), programmer::HexLoadResult::Loaded);
  Start();
  ASSERT_EQ(isp->EnterProgMode(), 1);

  // Differs from the file in its top byte only: the compare must reach it.
  HexImage almost = hex;
  almost.image[0x10F] = 0x00;
  EXPECT_EQ(isp->ProgramFlash(almost), 1);
  // 0x110 bytes round up to five pages, 0x140.
  EXPECT_NE(report.info.find("\nAdjust len to 0x0140\n"), std::string::npos) << report.info;
  EXPECT_TRUE(std::equal(almost.image.begin(), almost.image.begin() + 0x140, Chip().Flash().begin()));
  EXPECT_EQ(isp->CompareFlash(hex), 0);
  EXPECT_EQ(report.info.substr(0, 20), "Readed 0x0110 bytes\n");
  EXPECT_EQ(report.info.substr(report.info.rfind('\n')), "\nData mismatch");
  EXPECT_EQ(report.range, 0x110);
}

// One failed line operation inside a poll shifts the bits received, so what
// the poll read says nothing: it must never pass for ready.
TEST_F(Isp, APollWhoseOwnCallsFailedIsNeverReady) {
  constexpr std::uint64_t kPollOps = 2 + 32 * 4 + 1;
  // With 0 the chip is ready at once, so a wrong "busy" cannot explain the result; with 2 it is
  // still busy, and a shifted bit could look like ready.
  for (const std::int32_t busy : {0, 2}) {
    sim::BoardSettings settings = FastChip();
    settings.devices[0].mcu.fuseBusyPolls = busy;
    Start(settings);
    ASSERT_EQ(isp->EnterProgMode(), 1);
    const std::uint8_t fuse[4] = {0xAC, 0xA0, 0x00, 0xDE};
    std::uint8_t rx[4];
    for (std::uint64_t op = 0; op < kPollOps; ++op) {
      // A fuse write starts a new busy period, so each pass begins from the same state.
      ASSERT_EQ(mcu::LinkExchangeBlock(s->link, s->gpio, 4, fuse, rx), 1);
      const std::uint64_t before = s->board.CallCounts().lineOps;
      // The failing operation is counted from 1, so op 0 hits the first one of the poll.
      s->board.InjectLineOpFailures(before + 1 + op, 1);
      EXPECT_EQ(isp->WaitWhileBusy(10), 0) << "busy " << busy << ", line operation " << op << " failed";
      EXPECT_EQ(s->board.CallCounts().lineOps - before, kPollOps) << "no poll after a failed one";
      // Also brings the chip back to ready, without which the next pass's fuse write could meet a
      // busy chip.
      ASSERT_EQ(isp->WaitWhileBusy(10), 1) << "the chip is ready again";
    }
  }
}

// A failed poll after the erase or after a page write: the chip may still
// be busy and ignore what follows, so the run must not end as finished.
TEST_F(Isp, AFailedPollFailsTheRun) {
  constexpr std::uint64_t kOps = 2 + 32 * 4 + 1;  // line operations of one instruction
  constexpr std::uint64_t kErasePoll = kOps;
  // 64 loads are 32 words with a low and a high byte each. Together with the erase, its two polls
  // and the page write that is 68 instructions, so the page's first poll starts at 68 * 131 =
  // 8908.
  constexpr std::uint64_t kPagePoll = (1 + 2 + 64 + 1) * kOps;  // after erase, its two polls, loads, write
  constexpr std::uint64_t kFirstClockUp = 3;                    // every bit after it arrives one late
  // Skips the 2 opening operations and 31 whole bits, landing on the third operation of the 32nd
  // bit, where the chip's answer is read.
  constexpr std::uint64_t kBusyBitRead = 2 + 31 * 4 + 2;
  const char* erased = "Start erase\nErase Error\nAdjust len to 0x0040\nStart programming\nProgramming ERROR";
  const char* paged = "Start erase\nErase Finished\nAdjust len to 0x0040\nStart programming\nProgramming ERROR";
  const struct {
    std::uint64_t failingOp;  // counted from the start of the run
    const char* text;
  } cases[] = {
      {kErasePoll + kFirstClockUp, erased},
      {kErasePoll + kBusyBitRead, erased},
      {kPagePoll + kFirstClockUp, paged},
      {kPagePoll + kBusyBitRead, paged},
  };
  sim::BoardSettings settings = FastChip();
  // One busy answer makes a normal wait take two polls, which the page offset above counts on. It
  // also means the poll that is hit is one where the chip really is busy.
  settings.devices[0].mcu.eraseBusyPolls = settings.devices[0].mcu.pageBusyPolls = 1;
  Start(settings);
  ASSERT_EQ(isp->EnterProgMode(), 1);
  // Exactly one page; a different size would change the number of loads that the offsets assume.
  const HexImage hex = Image(0x003F);
  for (const auto& c : cases) {
    s->board.InjectLineOpFailures(s->board.CallCounts().lineOps + 1 + c.failingOp, 1);
    EXPECT_EQ(isp->ProgramFlash(hex), 0) << "line operation " << c.failingOp;
    EXPECT_EQ(report.info, c.text) << "line operation " << c.failingOp;
  }
}

TEST_F(Isp, WaitWhileBusyPollsAtMostItsLimit) {
  const struct {
    std::int32_t busy;
    std::int32_t limit;
    std::int32_t result;
    // Polls include the one that finds the chip ready: 3 busy answers take 4 polls. With 9 the
    // tenth poll still succeeds, with 10 the limit is used up first.
    std::uint64_t polls;
  } cases[] = {{0, 10, 1, 1}, {3, 10, 1, 4}, {9, 10, 1, 10}, {10, 10, 0, 10}, {sim::kNever, 3, 0, 3}};
  for (const auto& c : cases) {
    sim::BoardSettings settings = FastChip();
    settings.devices[0].mcu.fuseBusyPolls = c.busy;
    Start(settings);
    ASSERT_EQ(isp->EnterProgMode(), 1);
    mcu::LinkContext& link = s->link;
    const std::uint8_t fuse[4] = {0xAC, 0xA0, 0x00, 0xDE};
    std::uint8_t rx[4];
    mcu::LinkExchangeBlock(link, s->gpio, 4, fuse, rx);
    const std::uint64_t before = s->board.CallCounts().lineOps;
    EXPECT_EQ(isp->WaitWhileBusy(c.limit), c.result) << c.busy;
    // Dividing by the 131 operations of an instruction turns the count into polls.
    EXPECT_EQ((s->board.CallCounts().lineOps - before) / (2 + 32 * 4 + 1), c.polls) << c.busy;
  }
}

TEST_F(Isp, ReleasingResetRunsTheFirmwareAgain) {
  Start();
  ASSERT_EQ(isp->EnterProgMode(), 1);
  std::uint8_t reply[2] = {};
  EXPECT_EQ(mcu::McuTransaction(s->link, s->gpio, mcu::GET_VERSION, nullptr, reply), 0) << "in reset";
  EXPECT_EQ(isp->ReleaseReset(), 1);
  EXPECT_TRUE(s->board.LineLevel(0, mcu::GPIO_RESET));
  EXPECT_FALSE(Chip().InProgrammingMode());
  EXPECT_EQ(mcu::McuTransaction(s->link, s->gpio, mcu::GET_VERSION, nullptr, reply), 1);
}

// The simulated flash behaves like the real one: without an erase a page
// write leaves the AND of old and new contents.
TEST_F(Isp, SimulatedFlashOnlyClearsBitsWithoutAnErase) {
  Start();
  ASSERT_EQ(isp->EnterProgMode(), 1);
  auto send = [&](std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4) {
    const std::uint8_t tx[4] = {b1, b2, b3, b4};
    std::uint8_t rx[4];
    return mcu::LinkExchangeBlock(s->link, s->gpio, 4, tx, rx);
  };
  // The word address doubles to a byte address: word 0x21 has its low byte at 0x42 and its high
  // byte, loaded by the next instruction, at 0x43.
  send(0x40, 0x00, 0x21, 0xF0);  // word 0x21 = page 1, slot 1
  send(0x48, 0x00, 0x21, 0x0F);
  // Loading fills a buffer; the flash changes with this page write. Pages are 32 words, so page 1
  // starts at word 0x20.
  send(0x4C, 0x00, 0x20, 0x00);
  EXPECT_EQ(Chip().Flash()[0x42], 0xF0);
  EXPECT_EQ(Chip().Flash()[0x43], 0x0F);
  send(0x40, 0x00, 0x21, 0x3C);
  send(0x48, 0x00, 0x21, 0xFF);
  send(0x4C, 0x00, 0x20, 0x00);
  // 0xF0 AND 0x3C is 0x30, and the 0xFF loaded for the high byte leaves 0x0F as it was.
  EXPECT_EQ(Chip().Flash()[0x42], 0x30);
  EXPECT_EQ(Chip().Flash()[0x43], 0x0F);
  // The chip erase sets the bits again, which is why ProgramFlash has to erase before it writes.
  send(0xAC, 0x80, 0x00, 0x00);
  EXPECT_EQ(Chip().Flash()[0x42], 0xFF);
}

}  // namespace
}  // namespace vexlo
