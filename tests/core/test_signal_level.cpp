// Signal level in dB: sines and squares against their full scale, the -99
// floor for silence, empty and very quiet blocks, and that only the first n
// samples count.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/audio/signal_level.h"
#include "core/util/strfmt.h"

namespace vexlo::audio {
namespace {

// Whole periods of 48 samples, so the mean of sin^2 is exactly one half.
std::vector<std::int16_t> Sine(double amplitude, int periods = 10) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(48 * periods));
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 48)));
  }
  return s;
}

std::vector<std::int16_t> Square(std::int16_t amplitude, std::size_t n) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(i % 2 == 0 ? amplitude : -amplitude);
  return s;
}

struct LevelCase {
  const char* name;
  std::vector<std::int16_t> samples;
  double fullScale;
  const char* shown;  // as the monitor prints it, "%.2f"
  std::optional<std::int32_t> n = {};  // all of `samples` when not given
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class LevelTable : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelTable, ReadsAsShown) {
  const LevelCase& c = GetParam();
  const std::int32_t n = c.n.value_or(static_cast<std::int32_t>(c.samples.size()));
  const double level = SignalLevel(n, c.fullScale, c.samples.empty() ? nullptr : c.samples.data());
  EXPECT_EQ(StrFormat("%.2f", level), c.shown) << level;
}

INSTANTIATE_TEST_SUITE_P(
    Level, LevelTable,
    ::testing::Values(
        LevelCase{"SineReachingFullScale", Sine(32767), 32767.0, "0.00"},
        LevelCase{"SineAtHalfOf16BitScale", Sine(16384), 32768.0, "-6.02"},
        LevelCase{"SquareAtHalfOf8BitScale", Square(64, 480), 128.0, "-3.01"},
        LevelCase{"SquareAtFullScale", Square(32767, 480), 32767.0, "3.01"},
        LevelCase{"SteadyOneLsb", std::vector<std::int16_t>(480, 1), 32768.0, "-87.30"},
        LevelCase{"LoneLsbInTrace", [] { std::vector<std::int16_t> s(4800, 0); s[7] = 1; return s; }(), 32768.0,
                  "-99.00"},
        LevelCase{"Silence", std::vector<std::int16_t>(480, 0), 32768.0, "-99.00"},
        LevelCase{"EmptyBlock", {}, 32768.0, "-99.00", 0},
        LevelCase{"NegativeCount", {100, 100}, 32768.0, "-99.00", -2},
        LevelCase{"OnlyFirstNCount", {16384, -16384, 16384, -16384, 32767, 32767}, 32768.0, "-3.01", 4}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST(Level, NoSamplesReadsAsFloor) {
  EXPECT_EQ(SignalLevel(100, 32768.0, nullptr), kLevelFloorDb);
}

}  // namespace
}  // namespace vexlo::audio
