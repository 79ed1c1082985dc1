#pragma once
// The capture SDK as the program sees it: the operations it calls, with their
// own names and 32-bit argument types. Success flags are 1 for success and 0
// for failure; handles are opaque and 0 means that an open failed.

#include <cstdint>

namespace vexlo::sdk {

using TwHandle = std::uint32_t;
using TwFlag = std::int32_t;

// Audio parameter identifiers of TwGetAudioPara / TwSetAudioPara.
inline constexpr std::uint32_t kAudioSampleRate = 0;
inline constexpr std::uint32_t kAudioBitsPerSample = 1;
inline constexpr std::uint32_t kAudioMono = 2;
inline constexpr std::uint32_t kAudioVolume = 3;
inline constexpr std::uint32_t kAudioPacketLength = 0x1000;
inline constexpr std::uint32_t kMaxPacketBytes = 8192;

// Detail records: their sizes and the one field the program reads.
inline constexpr std::uint32_t kDeviceDetailSize = 48;
inline constexpr std::uint32_t kDeviceDetailChannelsOffset = 24;
inline constexpr std::uint32_t kChannelDetailSize = 36;
inline constexpr std::uint32_t kChannelDetailChannelsOffset = 16;

// Called on an SDK thread for every audio packet: channel index, packet bytes
// (valid during the call), length, context, and the low and high halves of a
// 64-bit performance-counter time stamp. Returns 1 when the packet was taken.
using TwAudioStreamCallback = std::int32_t (*)(std::uint32_t channel, const std::uint8_t* data,
                                               std::uint32_t length, void* context,
                                               std::uint32_t stampLow, std::uint32_t stampHigh);

class CaptureSdk {
 public:
  virtual ~CaptureSdk() = default;

  virtual TwFlag TwInitSDK() = 0;
  virtual void TwUninitSDK() = 0;
  virtual std::int32_t TwGetBoardCount() = 0;
  virtual std::int32_t TwGetDeviceCount() = 0;
  virtual TwHandle TwGetDeviceHandle(std::uint32_t deviceIndex) = 0;
  // `detail` points at kDeviceDetailSize bytes.
  virtual TwFlag TwGetDeviceDetail(TwHandle device, std::uint8_t* detail) = 0;
  // `detail` points at kChannelDetailSize bytes.
  virtual TwFlag TwGetChannelDetail(TwHandle channel, std::uint8_t* detail) = 0;

  virtual TwHandle TwGPIOOpen(TwHandle device) = 0;
  virtual void TwGPIOClose(TwHandle gpio) = 0;
  // output: 1 makes the lines first .. first + count - 1 outputs, 0 inputs.
  virtual TwFlag TwGPIOEnableOutput(TwHandle gpio, std::uint32_t first, std::uint32_t count,
                                    std::uint32_t output) = 0;
  // Bit n of *value belongs to line first + n; bits above count are ignored.
  virtual TwFlag TwGPIOSetBits(TwHandle gpio, std::uint32_t first, std::uint32_t count,
                               const std::uint32_t* value) = 0;
  virtual TwFlag TwGPIOGetBits(TwHandle gpio, std::uint32_t first, std::uint32_t count,
                               std::uint32_t* value) = 0;

  virtual std::int32_t TwGetChannelCount() = 0;
  virtual TwHandle TwChannelOpen(std::uint32_t channelIndex) = 0;
  virtual void TwChannelClose(TwHandle channel) = 0;
  virtual TwFlag TwGetAudioPara(TwHandle channel, std::uint32_t id, std::uint32_t* value) = 0;
  virtual TwFlag TwSetAudioPara(TwHandle channel, std::uint32_t id, std::uint32_t value) = 0;
  virtual TwFlag TwRegisterAudioStreamCallback(TwAudioStreamCallback callback, void* context) = 0;
  virtual TwFlag TwStartAudioCapture(TwHandle channel) = 0;
  virtual TwFlag TwStopAudioCapture(TwHandle channel) = 0;
};

}  // namespace vexlo::sdk
