#pragma once
// The hand-clocked serial link to the board MCU on a capture device's GPIO
// lines: SPI mode 0, most significant bit first, one SDK line operation per
// line change, timed by busy-waiting on the monotonic counter.

#include <array>
#include <cstdint>
#include <string>

#include "core/board/mcu_command_set.h"
#include "core/board/wiring.h"
#include "core/sdk/capture_sdk.h"

namespace vexlo::mcu {

// GPIO lines of the link, as the board is wired.
inline constexpr std::uint32_t GPIO_SCK = board::kMcuLines.sck;
inline constexpr std::uint32_t GPIO_MISO = board::kMcuLines.miso;
inline constexpr std::uint32_t GPIO_MOSI = board::kMcuLines.mosi;
inline constexpr std::uint32_t GPIO_CS = board::kMcuLines.cs;
inline constexpr std::uint32_t GPIO_ACK = board::kMcuLines.ack;
inline constexpr std::uint32_t GPIO_RESET = board::kMcuLines.reset;

inline constexpr std::uint8_t MCU_READY = board::kMcuReady;
inline constexpr int kReadyPolls = 100;
inline constexpr std::uint32_t kClockHighUs = 5;
inline constexpr std::uint32_t kByteGapUs = 50;
inline constexpr std::size_t kTraceSize = 128;

struct LinkContext {
  sdk::CaptureSdk* sdk = nullptr;
  sdk::TwHandle gpioHandle = 0;  // block of the main panel's current operation
  std::uint32_t lineValue = 0;   // the word every line operation reads or writes
  std::int32_t linkOk = 0;       // success of the current transaction
  std::uint32_t ticksPerUs = 1;  // counter ticks per microsecond, at least 1
  std::array<std::uint8_t, kTraceSize> traceTx{};
  std::array<std::uint8_t, kTraceSize> traceRx{};
  std::int32_t traceLen = 0;
  std::int32_t traceOn = 0;
};

// Counter ticks per microsecond for a counter of `frequency` ticks per second,
// truncated; never below 1, so that a slow or failed counter cannot make the
// link's waits undefined.
std::uint32_t TicksPerUs(std::int64_t frequency);

void LinkWaitMicroseconds(const LinkContext& link, std::uint32_t n);

// One line write (level stored in lineValue first) or read (level left in
// lineValue); the SDK's success flag.
std::int32_t LinkWriteLine(LinkContext& link, sdk::TwHandle gpio, std::uint32_t line,
                           std::uint32_t level);
std::int32_t LinkReadLine(LinkContext& link, sdk::TwHandle gpio, std::uint32_t line);

// One byte with the 50 µs gap after it; recorded when the trace is on.
std::int32_t LinkExchangeByte(LinkContext& link, sdk::TwHandle gpio, std::uint8_t tx,
                              std::uint8_t* rx = nullptr);

// Polls with 0x00 until the MCU answers MCU_READY, at most kReadyPolls times.
std::int32_t LinkWaitReady(LinkContext& link, sdk::TwHandle gpio);

// A framed gapless block; tx and rx hold count bytes each. Sets linkOk.
std::int32_t LinkExchangeBlock(LinkContext& link, sdk::TwHandle gpio, std::uint32_t count,
                               const std::uint8_t* tx, std::uint8_t* rx);

void LinkFrameBegin(LinkContext& link, sdk::TwHandle gpio);
void LinkFrameEnd(LinkContext& link, sdk::TwHandle gpio);

void TraceStart(LinkContext& link);
void TraceDump(LinkContext& link, std::string& text);

}  // namespace vexlo::mcu
