#pragma once
// The audio evaluation window's texts, as the window, the CLI and the tests
// show them.

#include <array>

namespace vexlo::audio {

namespace eval_text {
inline constexpr const char* kCaption = "Audio Test eval";
inline constexpr const char* kDeviceDetailError = "Error Get Device description\nContinue not possible";
inline constexpr const char* kNoAudioChannels = "No audio channels\nContinue not possible";
// The board's channels cannot be found or told apart from another board's.
inline constexpr const char* kBoardChannelsFmt = "%s\nContinue not possible";
inline constexpr const char* kChannelEntryFmt = "Chan%d";
inline constexpr const char* kFoundFmt = "Found %d subdevices/channels%d";
inline constexpr const char* kChannelOpenError = "Channel opening ERROR";
inline constexpr const char* kSelectChannelFmt =
    "Select channel %d/audio channels=%d\n%dhz %dbit mono=%d vol=%d pack=%d\nStatus %d";
inline constexpr const char* kSetParamsOk = "Set params success";
inline constexpr const char* kSetParamsError = "Set parasm ERROR";
inline constexpr const char* kGainSwOkFmt = "Update Gain_SW(GPIO[%d]=%d) Ok";
inline constexpr const char* kMicOnOkFmt = "Update Mic_ON(GPIO[%d]=%d) Ok";
inline constexpr const char* kUpdateError = "Update ERROR";
inline constexpr const char* kAttenuationOk = "Update atenuation Ok";
inline constexpr const char* kCapturedFmt = "Captured %d bytes (Lost %d bytes)\n";
inline constexpr const char* kCapturedTimeFmt = "Captured time %.6f(sec)  Sample Rate %.3f\n";
inline constexpr const char* kStartOkFmt = "Capture Start success ch %d\nPacketTime %.3f[ms]\n";
inline constexpr const char* kStopOkFmt = "Capture Stop success ch:%d\n";
inline constexpr const char* kCaptureError = "Capture ERROR\n";
inline constexpr const char* kStoppedForTestAll = "Capture stopped: the all-channel test takes the stream\n";
inline constexpr const char* kLevelFmt = "%.2f Db";
inline constexpr std::array<const char*, 5> kRateEntries = {"8000", "16000", "32000", "44100", "48000"};
inline constexpr std::array<const char*, 2> kBitsEntries = {"8", "16"};
}  // namespace eval_text

}  // namespace vexlo::audio
