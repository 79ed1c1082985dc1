#pragma once
// The board MCU's command protocol: framed transactions of code, data, ready
// polls, replies and echo; the reset and acknowledge lines; the loop test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/board/mcu_command_set.h"
#include "core/mcu/link.h"

namespace vexlo::mcu {

// The command codes of the board's command set.
inline constexpr std::uint32_t SET_BOARD_LEDS = board::kSetBoardLeds;
inline constexpr std::uint32_t UNLCK89_CMD = board::kUnlock;
inline constexpr std::uint32_t GET_MEZ_STATUS = board::kGetMezStatus;
inline constexpr std::uint32_t SET_SINGLE_CHANNEL_VOLUME = board::kSetChannelVolume;
inline constexpr std::uint32_t GET_VERSION = board::kGetVersion;
inline constexpr std::uint32_t TEST_A1 = board::kTestA1;

inline constexpr std::uint32_t kMaxAttenuation = 127;
inline constexpr std::uint32_t kLoopMax = 128;
inline constexpr std::uint32_t kLoopMin = 2;

// How many data bytes follow the code and how many reply bytes precede the
// echo. Every code outside the command set takes one data byte.
struct CommandShape {
  int dataBytes;
  int replyBytes;
};
CommandShape ShapeOf(std::uint32_t code);

// The LED byte: bits 7-6 green, 5-4 red, and the same pair again in 3-0.
// green and red are the selector indices Off 0, SlowBL 1, FastB 2, On 3.
std::uint8_t LedCode(std::int32_t green, std::int32_t red);

// Sends the low byte of `code`, its data bytes, waits for ready, reads the
// reply bytes into `reply` and checks the echo against the whole code.
// Never stops early. Returns the final linkOk.
std::int32_t McuTransaction(LinkContext& link, sdk::TwHandle gpio, std::uint32_t code,
                            const std::uint8_t* data, std::uint8_t* reply);

// Pulses the reset line low for 1 ms.
std::int32_t McuReset(LinkContext& link, sdk::TwHandle gpio);
// Holds the reset line low.
std::int32_t McuHoldReset(LinkContext& link, sdk::TwHandle gpio);
// Reads the acknowledge line; its level is left in lineValue.
std::int32_t McuReadAck(LinkContext& link, sdk::TwHandle gpio);

// Sends the pattern 0, 1, 2 ... in one gapless frame and checks that each
// byte comes back one slot later. packetLen is limited to 2..128 and the
// limited value written back. Returns the result text; linkOk holds the outcome.
std::string LinkLoopTest(LinkContext& link, sdk::TwHandle gpio, std::uint32_t& packetLen,
                         std::uint8_t* requestBuf, std::uint8_t* replyBuf);

// Parses a field the way the C library's "%x" conversion does: leading
// white space, an optional sign, an optional 0x, then hex digits up to the
// first other character. Empty when no number could be read.
std::optional<std::uint32_t> ParseHexField(std::string_view text);

}  // namespace vexlo::mcu
