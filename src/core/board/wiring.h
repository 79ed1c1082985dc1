#pragma once
// How the capture device is wired: the MCU's link lines, the switch lines and
// stream of each audio channel, and the line set-up every device gets at
// start-up. The host drives these lines and the simulated board wires its
// chip to them, both from here.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vexlo::board {

// GPIO lines of one device's block.
inline constexpr std::uint32_t kGpioLines = 64;

// The MCU on the block's lines: SPI clock, data from and to the chip, chip
// select, the chip's acknowledge line and its reset (low holds it in reset).
struct McuLines {
  std::uint32_t sck;
  std::uint32_t miso;
  std::uint32_t mosi;
  std::uint32_t cs;
  std::uint32_t ack;
  std::uint32_t reset;
};
inline constexpr McuLines kMcuLines = {4, 5, 6, 7, 40, 42};

// One audio channel as listed by the host: its two switch lines and the SDK
// channel whose stream it captures (listed 0-3 stream 4-7 and back).
struct AudioChannelWiring {
  std::uint32_t gainSw;
  std::uint32_t micOn;
  std::uint32_t stream;
};
inline constexpr std::size_t kSwitchedChannels = 8;
inline constexpr std::array<AudioChannelWiring, kSwitchedChannels> kAudioChannels = {{
    {8, 9, 4}, {10, 11, 5}, {12, 13, 6}, {14, 15, 7},
    {32, 33, 0}, {34, 35, 1}, {36, 37, 2}, {38, 39, 3},
}};

// One column of kAudioChannels, for code that indexes lines by channel.
constexpr std::array<std::uint32_t, kSwitchedChannels> AudioChannelColumn(
    std::uint32_t AudioChannelWiring::*field) {
  std::array<std::uint32_t, kSwitchedChannels> column{};
  for (std::size_t i = 0; i < kSwitchedChannels; ++i) column[i] = kAudioChannels[i].*field;
  return column;
}
inline constexpr auto kGainSwLines = AudioChannelColumn(&AudioChannelWiring::gainSw);
inline constexpr auto kMicOnLines = AudioChannelColumn(&AudioChannelWiring::micOn);
inline constexpr auto kStreamChannelMap = AudioChannelColumn(&AudioChannelWiring::stream);

// The fixed line set-up of every device at start-up, in order: each line's
// value is written before its direction is set, so no line glitches.
enum class LineOp : std::uint8_t {
  SetBits,       // value is the level pattern, bit 0 on line `first`
  EnableOutput,  // value 1 makes the lines outputs, 0 inputs
};
struct LineSetupStep {
  LineOp op;
  std::uint32_t first;
  std::uint32_t width;
  std::uint32_t value;
};

// The link lines are one run of four, set in one write below.
static_assert(kMcuLines.miso == kMcuLines.sck + 1 && kMcuLines.mosi == kMcuLines.sck + 2 &&
              kMcuLines.cs == kMcuLines.sck + 3);

inline constexpr LineSetupStep kStartupLineSetup[] = {
    {LineOp::SetBits, 8, 32, 0},       {LineOp::EnableOutput, 8, 32, 1},  // lines 8-39 low outputs
    {LineOp::SetBits, kMcuLines.sck, 4, 0x0A},  // clock low, 5 high, data low, select high
    {LineOp::EnableOutput, kMcuLines.sck, 1, 1}, {LineOp::EnableOutput, kMcuLines.miso, 1, 0},
    {LineOp::EnableOutput, kMcuLines.mosi, 1, 1}, {LineOp::EnableOutput, kMcuLines.cs, 1, 1},
    {LineOp::SetBits, 41, 2, 0xFF},    {LineOp::EnableOutput, 41, 2, 1},  // 41 and reset high: MCU runs
    {LineOp::SetBits, kMcuLines.ack, 1, 0xFF}, {LineOp::EnableOutput, kMcuLines.ack, 1, 0},
};

}  // namespace vexlo::board
