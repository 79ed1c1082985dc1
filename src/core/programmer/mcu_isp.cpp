/*
 * Programs and verifies an AVR chip by sending four-byte instructions over the link. Each Send
 * overwrites txBuf and rxBuf, so an answer must be taken from rxBuf before the next instruction
 * goes out. Results are gathered in okFlag with &=, so one failure stays visible to the end of a
 * run while the remaining steps still execute. EnterProgMode has to come first, since the chip
 * takes the other instructions only after Programming Enable, and ReleaseReset comes last.
 */
#include "core/programmer/mcu_isp.h"

#include <algorithm>

#include "core/platform/clock.h"
#include "core/util/strfmt.h"

namespace vexlo::programmer {

using board::IspOp;

// A read answers in the last byte of its frame.
constexpr std::size_t kAnswer = board::kIspInstructionBytes - 1;

McuIsp::McuIsp(mcu::LinkContext& link, sdk::TwHandle gpio, std::int32_t deviceIndex, IspReport& report)
    : m_link(link), m_gpio(gpio), m_deviceIndex(deviceIndex), m_report(report) {}

std::int32_t McuIsp::Send(IspOp op, std::uint32_t word, std::uint8_t value) {
  txBuf = board::IspFrame(op, word, value);
  return mcu::LinkExchangeBlock(m_link, m_gpio, static_cast<std::uint32_t>(txBuf.size()), txBuf.data(),
                                rxBuf.data());
}

std::int32_t McuIsp::WriteReset(std::uint32_t level) {
  return mcu::LinkWriteLine(m_link, m_gpio, mcu::GPIO_RESET, level);
}

std::int32_t McuIsp::EnterProgMode() {
  okFlag = 1;
  okFlag &= WriteReset(0);
  platform::SleepMs(1);
  okFlag &= mcu::LinkWriteLine(m_link, m_gpio, mcu::GPIO_SCK, 0);
  platform::SleepMs(1);
  // SCK is already low here, so this positive reset pulse starts serial programming properly even
  // if SCK was high when reset first fell.
  okFlag &= WriteReset(1);
  platform::SleepMs(1);
  okFlag &= WriteReset(0);
  // An AVR needs at least 20 ms after reset falls before it accepts Programming Enable.
  platform::SleepMs(40);

  okFlag &= Send(IspOp::ProgrammingEnable);
  // The echo shows that the chip is in step with the clocked bits, which a successful exchange
  // alone does not prove.
  progEcho = rxBuf[board::kProgEnableEchoByte];
  okFlag &= Send(IspOp::ReadFuseLow);
  fuseLow = rxBuf[kAnswer];
  okFlag &= Send(IspOp::ReadFuseHigh);
  fuseHigh = rxBuf[kAnswer];
  okFlag &= Send(IspOp::ReadFuseExt);
  fuseExt = rxBuf[kAnswer];
  okFlag &= Send(IspOp::ReadLock);
  lockBits = rxBuf[kAnswer];

  if (okFlag != 0) {
    m_report.SetInfo(StrFormat("MCU %d reseted\nPut to prog mode %02X\nFuses: Low=%02X High=%02X Ext=%02X\nLock=%02X",
                               m_deviceIndex, progEcho, fuseLow, fuseHigh, fuseExt, lockBits));
    // The return value covers the line operations only: with a wrong echo the function still
    // returns non-zero but does not set progModeOk.
    if (progEcho == kProgEnableEcho) progModeOk = true;
  } else {
    m_report.SetInfo("GPIO ERROR");
  }
  return okFlag;
}

std::int32_t McuIsp::WaitWhileBusy(std::int32_t limit) {
  std::int32_t linkOk = 1;
  // The link result is dropped here, so a 0 means either a failed link or a chip still busy.
  return WaitWhileBusy(limit, linkOk);
}

// A poll whose own line operations failed has shifted bits: its "ready" is
// noise while the chip may still be busy, so it never counts as ready.
std::int32_t McuIsp::WaitWhileBusy(std::int32_t limit, std::int32_t& linkOk) {
  linkOk = 1;
  for (std::int32_t polls = 1;; ++polls) {
    linkOk &= Send(IspOp::PollBusy);
    if (linkOk == 0) return 0;
    if ((rxBuf[kAnswer] & board::kIspBusyBit) == 0) return 1;
    // Tested after the poll, so at least one poll is sent whatever the limit; a limit of 10 gives
    // up after 10 polls and 9 sleeps.
    if (polls >= limit) return 0;
    platform::SleepMs(1);
  }
}

// Flash is addressed by word, and word w holds bytes 2w and 2w+1. For n = 5 the loop reads words 0
// to 2, skips the high byte of word 2 and reports progress 2, 4, 5. okFlag is not reset here, so
// an earlier failure carries into the result; n must not exceed kImageSize.
std::int32_t McuIsp::ReadFlash(std::uint32_t n, std::array<std::uint8_t, kImageSize>& buffer) {
  buffer.fill(0xFF);
  for (std::uint32_t w = 0; 2 * w < n; ++w) {
    okFlag &= Send(IspOp::ReadFlashLow, w);
    buffer[2 * w] = rxBuf[kAnswer];
    if (2 * w + 1 < n) {
      okFlag &= Send(IspOp::ReadFlashHigh, w);
      buffer[2 * w + 1] = rxBuf[kAnswer];
    }
    m_report.SetProgress(static_cast<std::int32_t>(2 * w + 2 < n ? 2 * w + 2 : n));
  }
  return okFlag;
}

std::int32_t McuIsp::CompareFlash(const HexImage& hex) {
  // highAddr is an index, so the count is one more. An image without data bytes still gives n = 1
  // and compares one blank byte.
  const std::uint32_t n = hex.highAddr + 1;
  m_report.SetInfo("Start reading MCU flash");
  m_report.ShowInfo();
  okFlag = 1;
  m_report.SetProgressRange(static_cast<std::int32_t>(n));
  m_report.SetProgress(0);
  std::array<std::uint8_t, kImageSize> buffer;
  ReadFlash(n, buffer);
  bool same = false;
  if (okFlag != 0) {
    m_report.SetInfo(StrFormat("Readed 0x%04X bytes\n0000: %02X %02X %02X %02X %02X %02X %02X %02X", n,
                               buffer[0], buffer[1], buffer[2], buffer[3], buffer[4], buffer[5], buffer[6],
                               buffer[7]));
    // Only the first n bytes are compared; flash above the image's highest byte is neither read
    // nor judged.
    same = std::equal(buffer.begin(), buffer.begin() + n, hex.image.begin());
    m_report.AppendInfo(same ? "\nCompare OK" : "\nData mismatch");
  } else {
    m_report.SetInfo(StrFormat("MCU read error Addr=%04X", n));
  }
  m_report.ShowInfo();
  return okFlag != 0 && same ? 1 : 0;
}

std::int32_t McuIsp::ProgramFlash(const HexImage& hex) {
  // Rounds highAddr + 1 up to whole pages, which relies on the page size being a power of two. If
  // a page were 64 bytes, highAddr 63 would give 64 and highAddr 64 would give 128. The padding
  // comes from the image, where unwritten bytes are blank.
  std::uint32_t len = (hex.highAddr + kPageBytes) & ~(kPageBytes - 1);
  m_report.SetProgressRange(static_cast<std::int32_t>(len));
  m_report.SetProgress(0);
  okFlag = 1;
  m_report.SetInfo("Start erase");

  // Erasing comes first because programming can only turn flash bits from 1 to 0.
  okFlag &= Send(IspOp::ChipErase);
  // A chip slow to erase is only reported; a link failure while polling fails the run.
  std::int32_t linkOk = 1;
  const std::int32_t erased = WaitWhileBusy(kErasePolls, linkOk);
  okFlag &= linkOk;
  m_report.AppendInfo(erased != 0 ? "\nErase Finished" : "\nErase Error");
  m_report.ShowInfo();
  m_report.AppendInfo(StrFormat("\nAdjust len to 0x%04X\nStart programming", len));
  m_report.ShowInfo();

  std::uint32_t word = 0;
  std::uint32_t index = 0;
  while (len > 0) {
    // The word address moves on while the page buffer is filled, so the page's first word is kept
    // for WritePage.
    const std::uint32_t page = word;
    for (std::uint32_t i = 0; i < kPageBytes / 2; ++i) {
      // The low byte must be loaded before the high byte of the same word.
      okFlag &= Send(IspOp::LoadPageLow, word, hex.image[index++]);
      okFlag &= Send(IspOp::LoadPageHigh, word, hex.image[index++]);
      ++word;
    }
    okFlag &= Send(IspOp::WritePage, page);
    // Unlike the erase, a page still busy after its last poll fails the run.
    okFlag &= WaitWhileBusy(kWritePolls);
    m_report.SetProgress(static_cast<std::int32_t>(index));
    len -= kPageBytes;
  }

  // The fuse values are fixed: the board's clock and start-up settings.
  const struct {
    IspOp instruction;
    std::uint8_t value;
    // The member takes the value being sent, so the closing text shows what was written, not a
    // read-back.
    std::uint8_t* field;
  } fuses[] = {{IspOp::WriteFuseLow, kFuseLowValue, &fuseLow},
               {IspOp::WriteFuseHigh, kFuseHighValue, &fuseHigh},
               {IspOp::WriteFuseExt, kFuseExtValue, &fuseExt}};
  for (const auto& f : fuses) {
    *f.field = f.value;
    okFlag &= Send(f.instruction, 0, f.value);
    okFlag &= WaitWhileBusy(kWritePolls);
  }

  if (okFlag != 0) {
    m_report.AppendInfo(StrFormat("\nProgramming finished\nFuses set to: Low=%02X High=%02X Ext=%02X", fuseLow,
                                  fuseHigh, fuseExt));
  } else {
    m_report.AppendInfo("\nProgramming ERROR");
  }
  m_report.ShowInfo();
  return okFlag;
}

// Leaves okFlag alone and returns only its own line result, so the outcome of an earlier run
// survives the release.
std::int32_t McuIsp::ReleaseReset() {
  const std::int32_t result = WriteReset(1);
  platform::SleepMs(1);
  return result;
}

}  // namespace vexlo::programmer
