#pragma once
// The all-channel test window's texts and its list's layout, as the window,
// the CLI and the tests show them.

#include <array>
#include <cstdint>

namespace vexlo::audio {

inline constexpr std::uint32_t kTestChannels = 8;
inline constexpr std::int32_t kColumns = 7;

namespace test_all_text {
inline constexpr const char* kCaption = "Auido Perfomance Test All channels";
inline constexpr const char* kQueueFmt = "cur: %2d    max: %2d";
inline constexpr std::array<const char*, kColumns> kHeadings = {"Chan", "Jcur",  "Jmin",     "Jmax",
                                                                "Packets", "Drop", "Rate[B/s]"};
inline constexpr std::array<int, kColumns> kColumnWidths = {40, 80, 80, 80, 80, 60, 100};
inline constexpr int kRateColumn = 6;
}  // namespace test_all_text

}  // namespace vexlo::audio
