#pragma once
// Audio samples as the analysis takes them: fractions of full scale, in
// double. Full scale is 32768 for 16-bit samples (signed, little-endian) and
// 128 for 8-bit ones (unsigned, 128 the zero), as the audio window's level
// reads them, so a sine whose peaks reach full scale is 0 dBFS.

#include <cstdint>
#include <span>
#include <vector>

namespace vexlo::analysis {

// Full scale of a sample of `bits` (8 or 16); 0 for any other width.
double FullScale(std::uint32_t bits);

// The samples of `bytes`, `bits` wide (8 or 16), appended to `out` as
// fractions of full scale. A trailing odd byte of 16-bit audio is ignored;
// other widths append nothing.
void AppendSamples(std::span<const std::uint8_t> bytes, std::uint32_t bits, std::vector<double>& out);

}  // namespace vexlo::analysis
