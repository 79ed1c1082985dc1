#pragma once
// How long a capture may run, in seconds of audio: the audio window's limit
// and the all-channel test's, which takes it over.

#include <cstdint>

namespace vexlo::audio {

inline constexpr std::uint32_t kMinLimit = 10;
inline constexpr std::uint32_t kMaxLimit = 3600;

}  // namespace vexlo::audio
