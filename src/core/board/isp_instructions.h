#pragma once
// The MCU's serial programming interface, spoken while its reset line is
// held low: the part's flash geometry and its four-byte instructions. The
// programmer builds its instructions and the simulated chip decodes them from
// this one table.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vexlo::board {

inline constexpr std::size_t kFlashBytes = 8192;
inline constexpr std::size_t kFlashPageBytes = 64;  // flash is written a page at a time
inline constexpr std::size_t kIspInstructionBytes = 4;

enum class IspOp : std::uint8_t {
  ProgrammingEnable,
  ChipErase,
  ReadFlashLow,
  ReadFlashHigh,
  LoadPageLow,
  LoadPageHigh,
  WritePage,
  ReadFuseLow,
  ReadFuseHigh,
  ReadFuseExt,
  ReadLock,
  WriteFuseLow,
  WriteFuseHigh,
  WriteFuseExt,
  PollBusy,
};

// Byte 1 names the instruction, with byte 2 where that is fixed; otherwise
// bytes 2-3 carry a flash word address (or nothing, for the poll). Byte 4
// carries the value written; a read answers in byte 4 of its own frame.
struct IspInstruction {
  IspOp op;
  std::uint8_t byte1;
  std::uint8_t byte2;
  bool byte2Fixed;
};
inline constexpr IspInstruction kIspInstructions[] = {
    {IspOp::ProgrammingEnable, 0xAC, 0x53, true},
    {IspOp::ChipErase, 0xAC, 0x80, true},
    {IspOp::ReadFlashLow, 0x20, 0x00, false},
    {IspOp::ReadFlashHigh, 0x28, 0x00, false},
    {IspOp::LoadPageLow, 0x40, 0x00, false},
    {IspOp::LoadPageHigh, 0x48, 0x00, false},
    {IspOp::WritePage, 0x4C, 0x00, false},
    {IspOp::ReadFuseLow, 0x50, 0x00, true},
    {IspOp::ReadFuseHigh, 0x58, 0x08, true},
    {IspOp::ReadFuseExt, 0x50, 0x08, true},
    {IspOp::ReadLock, 0x58, 0x00, true},
    {IspOp::WriteFuseLow, 0xAC, 0xA0, true},
    {IspOp::WriteFuseHigh, 0xAC, 0xA8, true},
    {IspOp::WriteFuseExt, 0xAC, 0xA4, true},
    {IspOp::PollBusy, 0xF0, 0x00, false},
};

constexpr const IspInstruction& IspInstructionOf(IspOp op) {
  for (const IspInstruction& i : kIspInstructions) {
    if (i.op == op) return i;
  }
  return kIspInstructions[0];  // unreachable: every op has a row
}

// The instruction that starts with these two bytes, or nullptr.
constexpr const IspInstruction* DecodeIsp(std::uint8_t byte1, std::uint8_t byte2) {
  for (const IspInstruction& i : kIspInstructions) {
    if (i.byte1 == byte1 && (!i.byte2Fixed || i.byte2 == byte2)) return &i;
  }
  return nullptr;
}

// Two rows with one byte 1 must differ in a fixed byte 2, or the chip could
// not tell them apart.
constexpr bool IspInstructionsDistinct() {
  for (const IspInstruction& a : kIspInstructions) {
    for (const IspInstruction& b : kIspInstructions) {
      if (&a == &b || a.byte1 != b.byte1) continue;
      if (!a.byte2Fixed || !b.byte2Fixed || a.byte2 == b.byte2) return false;
    }
  }
  return true;
}
static_assert(IspInstructionsDistinct());

// The four bytes of one instruction: `word` is the flash word address of an
// instruction that carries one, `value` the byte it writes.
constexpr std::array<std::uint8_t, kIspInstructionBytes> IspFrame(IspOp op, std::uint32_t word = 0,
                                                                  std::uint8_t value = 0) {
  const IspInstruction& i = IspInstructionOf(op);
  if (i.byte2Fixed) return {i.byte1, i.byte2, 0x00, value};
  return {i.byte1, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word), value};
}

// Programming Enable is in step when the chip echoes its byte 2 in byte 3.
inline constexpr std::uint8_t kProgEnableEcho = IspInstructionOf(IspOp::ProgrammingEnable).byte2;
inline constexpr std::size_t kProgEnableEchoByte = 2;
// The busy flag in byte 4 of a poll's answer.
inline constexpr std::uint8_t kIspBusyBit = 0x01;

}  // namespace vexlo::board
