#pragma once
// In-system programming of the board MCU's flash and fuses over the link's
// lines, with the AVR serial programming instructions: the MCU is held in
// reset, each instruction is one framed block of four bytes.

#include <array>
#include <cstdint>
#include <string>

#include "core/board/isp_instructions.h"
#include "core/mcu/link.h"
#include "core/programmer/hex_image.h"

namespace vexlo::programmer {

// Where the programmer reports texts and progress (the programmer dialog).
class IspReport {
 public:
  virtual ~IspReport() = default;
  virtual void SetInfo(const std::string& text) = 0;
  virtual void AppendInfo(const std::string& text) = 0;
  // Push the current texts to the screen now; the work blocks the UI thread.
  virtual void ShowInfo() = 0;
  virtual void SetProgressRange(std::int32_t maximum) = 0;
  virtual void SetProgress(std::int32_t position) = 0;
};

inline constexpr std::uint32_t kPageBytes = board::kFlashPageBytes;
inline constexpr std::int32_t kErasePolls = 100;
inline constexpr std::int32_t kWritePolls = 10;
inline constexpr std::uint8_t kFuseLowValue = 0xDE;
inline constexpr std::uint8_t kFuseHighValue = 0xDD;
inline constexpr std::uint8_t kFuseExtValue = 0xFF;
inline constexpr std::uint8_t kProgEnableEcho = board::kProgEnableEcho;

class McuIsp {
 public:
  McuIsp(mcu::LinkContext& link, sdk::TwHandle gpio, std::int32_t deviceIndex, IspReport& report);

  // Reset sequence, Programming Enable, fuse and lock reads; sets the entry text.
  std::int32_t EnterProgMode();
  // Polls RDY/BSY up to `limit` times, 1 ms apart; 1 when the chip is ready.
  // A poll whose line operations failed ends the wait with 0.
  std::int32_t WaitWhileBusy(std::int32_t limit);
  // Reads the first n bytes of flash; the rest of `buffer` is 0xFF.
  std::int32_t ReadFlash(std::uint32_t n, std::array<std::uint8_t, kImageSize>& buffer);
  // Reads the image's range back and compares; non-zero when it matches.
  std::int32_t CompareFlash(const HexImage& hex);
  // Erase, program page by page, write the fuses.
  std::int32_t ProgramFlash(const HexImage& hex);
  // Lets the MCU run its firmware again.
  std::int32_t ReleaseReset();

  std::int32_t okFlag = 0;
  std::array<std::uint8_t, board::kIspInstructionBytes> txBuf{};
  std::array<std::uint8_t, board::kIspInstructionBytes> rxBuf{};
  std::uint8_t progEcho = 0;
  std::uint8_t fuseLow = 0;
  std::uint8_t fuseHigh = 0;
  std::uint8_t fuseExt = 0;
  std::uint8_t lockBits = 0;
  bool progModeOk = false;

 private:
  // One instruction (board::IspFrame's arguments); its result is the block exchange's.
  std::int32_t Send(board::IspOp op, std::uint32_t word = 0, std::uint8_t value = 0);
  std::int32_t WriteReset(std::uint32_t level);
  // WaitWhileBusy that also tells a link failure (`linkOk` 0) from a busy chip.
  std::int32_t WaitWhileBusy(std::int32_t limit, std::int32_t& linkOk);

  mcu::LinkContext& m_link;
  sdk::TwHandle m_gpio;
  std::int32_t m_deviceIndex;
  IspReport& m_report;
};

}  // namespace vexlo::programmer
