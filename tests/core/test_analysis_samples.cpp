// Samples as fractions of full scale.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/analysis/samples.h"

namespace vexlo::analysis {
namespace {

// Each row decodes raw bytes at one bit width through AppendSamples and compares the result with
// known fractions of full scale.
struct DecodeCase {
  const char* name;
  std::uint32_t bits;
  // Eight-bit codes are unsigned around 128, so 192 gives (192 - 128) / 128 = 0.5; 16-bit ones are
  // signed, so 0x00, 0x40 gives 16384 / 32768 = 0.5.
  std::vector<std::uint8_t> bytes;
  std::vector<double> samples;
};

TEST(AnalysisSamples, DecodesEachWidthAgainstItsFullScale) {
  const DecodeCase cases[] = {
      {"8-bit: zero, extremes", 8, {128, 0, 255, 192}, {0.0, -1.0, 127.0 / 128.0, 0.5}},
      {"16-bit: zero, extremes, little-endian", 16, {0x00, 0x00, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40},
       {0.0, -1.0, 32767.0 / 32768.0, 0.5}},
      {"16-bit: an odd last byte is not a sample", 16, {0xFF, 0xFF, 0x12}, {-1.0 / 32768.0}},
      {"another width: nothing", 24, {1, 2, 3}, {}},
  };
  for (const DecodeCase& c : cases) {
    std::vector<double> out{9.0};  // appended to, never replaced
    AppendSamples(c.bytes, c.bits, out);
    std::vector<double> expected{9.0};
    expected.insert(expected.end(), c.samples.begin(), c.samples.end());
    // Exact comparison works because dividing by a power of two leaves no rounding error.
    EXPECT_EQ(out, expected) << c.name;
  }
  EXPECT_EQ(FullScale(8), 128.0);
  EXPECT_EQ(FullScale(16), 32768.0);
  // Zero marks an unsupported width, so check it before dividing.
  EXPECT_EQ(FullScale(12), 0.0);
}

}  // namespace
}  // namespace vexlo::analysis
