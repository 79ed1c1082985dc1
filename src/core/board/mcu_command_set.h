#pragma once
// The board MCU's command set, as the firmware implements it: each command's
// code, the data bytes that follow it and the reply bytes the chip gives
// before it echoes the code. The host frames its transactions and the
// simulated chip decodes them from this one table.

#include <cstddef>
#include <cstdint>

namespace vexlo::board {

inline constexpr std::uint8_t kSetBoardLeds = 0x01;
inline constexpr std::uint8_t kUnlock = 0x02;
inline constexpr std::uint8_t kGetMezStatus = 0x03;
inline constexpr std::uint8_t kSetChannelVolume = 0x05;  // data: channel, attenuation
inline constexpr std::uint8_t kGetVersion = 0x06;        // reply: major, minor
inline constexpr std::uint8_t kTestA1 = 0xA1;

struct McuCommand {
  std::uint8_t code;
  std::uint8_t dataBytes;
  std::uint8_t replyBytes;
};
inline constexpr McuCommand kMcuCommands[] = {
    {kSetBoardLeds, 1, 0},     {kUnlock, 0, 0},     {kGetMezStatus, 0, 1},
    {kSetChannelVolume, 2, 0}, {kGetVersion, 0, 2}, {kTestA1, 0, 1},
};

// The command with this code, or nullptr. A code above one byte is none.
constexpr const McuCommand* FindMcuCommand(std::uint32_t code) {
  for (const McuCommand& c : kMcuCommands) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

constexpr bool McuCodesDistinct() {
  for (const McuCommand& a : kMcuCommands) {
    if (FindMcuCommand(a.code) != &a) return false;
  }
  return true;
}
static_assert(McuCodesDistinct());

constexpr std::size_t MaxOf(std::uint8_t McuCommand::*field) {
  std::size_t most = 0;
  for (const McuCommand& c : kMcuCommands) most = c.*field > most ? c.*field : most;
  return most;
}
inline constexpr std::size_t kMaxDataBytes = MaxOf(&McuCommand::dataBytes);
inline constexpr std::size_t kMaxReplyBytes = MaxOf(&McuCommand::replyBytes);

// What the chip answers a ready poll (the host polls with 0x00).
inline constexpr std::uint8_t kMcuReady = 0xF5;
inline constexpr std::uint8_t kMcuBusy = 0x00;

}  // namespace vexlo::board
