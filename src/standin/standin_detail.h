#pragma once
// What the stand-in library writes into every device detail record, so that
// a program, a test or a person reading the record can tell that no vendor
// library is behind it.

#include <cstdint>

namespace vexlo::standin {

// The mark's place: after the channel count, in bytes the program does not
// read; it ends with a zero byte.
inline constexpr std::uint32_t kMarkOffset = 28;
inline constexpr char kMark[] = "vexlo stand-in";
static_assert(kMarkOffset + sizeof(kMark) <= 48);

}  // namespace vexlo::standin
