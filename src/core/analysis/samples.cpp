/*
 * Converts raw 8-bit or 16-bit PCM bytes to doubles in [-1, 1), appended to the caller's vector
 * stretch by stretch through a stack buffer.
 */
#include "core/analysis/samples.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vexlo::analysis {

// A caller that divides by this must rule out 0 first. AppendSamples has the same scales written
// into its loops, so the two must stay in step.
double FullScale(std::uint32_t bits) {
  switch (bits) {
    case 8:
      return 128.0;
    case 16:
      return 32768.0;
    default:
      return 0.0;
  }
}

void AppendSamples(std::span<const std::uint8_t> bytes, std::uint32_t bits, std::vector<double>& out) {
  // Converted a stretch at a time into a buffer the compiler can fill
  // several samples at a time, then appended (no zeros written first, no
  // check per sample).
  constexpr std::size_t kStretch = 512;
  double buffer[kStretch];
  if (bits == 8) {
    out.reserve(out.size() + bytes.size());
    for (std::size_t first = 0; first < bytes.size(); first += kStretch) {
      const std::size_t count = std::min(kStretch, bytes.size() - first);
      const std::uint8_t* from = bytes.data() + first;
      // Byte 0 gives -1.0, 128 gives 0.0 and 255 gives 0.9921875.
      for (std::size_t i = 0; i < count; ++i) buffer[i] = (static_cast<double>(from[i]) - 128.0) / 128.0;
      out.insert(out.end(), buffer, buffer + count);
    }
  } else if (bits == 16) {
    const std::size_t n = bytes.size() / 2;
    out.reserve(out.size() + n);
    for (std::size_t first = 0; first < n; first += kStretch) {
      const std::size_t count = std::min(kStretch, n - first);
      const std::uint8_t* from = bytes.data() + 2 * first;
      if constexpr (std::endian::native == std::endian::little) {
        std::int16_t words[kStretch];
        // Copied rather than read through a cast pointer, since the bytes need not be aligned for
        // 16-bit access.
        std::memcpy(words, from, 2 * count);
        for (std::size_t i = 0; i < count; ++i) buffer[i] = static_cast<double>(words[i]) / 32768.0;
      } else {
        for (std::size_t i = 0; i < count; ++i) {
          // The sign appears only in the cast to int16_t: bytes 0x00 0x80 make 0x8000, then
          // -32768, then -1.0.
          const auto word = static_cast<std::uint16_t>(from[2 * i] | (from[2 * i + 1] << 8));
          buffer[i] = static_cast<double>(static_cast<std::int16_t>(word)) / 32768.0;
        }
      }
      out.insert(out.end(), buffer, buffer + count);
    }
  }
}

}  // namespace vexlo::analysis
