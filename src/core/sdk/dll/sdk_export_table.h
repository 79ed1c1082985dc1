#pragma once
// The table of the vendor library's exports and its calling conventions, as
// macros only: it includes nothing, so that the stand-in library's
// module-definition files can be made from it by the preprocessor alone.
// Its C++ side (pointer types, names for the resolver) is sdk_exports.h;
// its rows name std:: types, so C++ expands it where <cstdint> and
// <type_traits> are included, as sdk_exports.h does.

#if defined(__i386__) || defined(_M_IX86)
#define VEXLO_SDK_X86_32 1
#if defined(_MSC_VER) && !defined(__clang__)
#define VEXLO_SDK_STDCALL __stdcall
#define VEXLO_SDK_CDECL __cdecl
#else
#define VEXLO_SDK_STDCALL __attribute__((stdcall))
#define VEXLO_SDK_CDECL __attribute__((cdecl))
#endif
#else
#define VEXLO_SDK_X86_32 0
#define VEXLO_SDK_STDCALL
#define VEXLO_SDK_CDECL
#endif

// The stream callback the library calls, in convention CC: channel index,
// packet bytes, length, context, time stamp low and high halves; returns 1
// when the packet was taken.
#define VEXLO_SDK_STREAM_CALLBACK(CC)                                                              \
  std::int32_t(CC*)(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length, void* context, \
                    std::uint32_t stampLow, std::uint32_t stampHigh)

// X(CC, name, result, (parameters), (arguments), argument bytes) for every
// export; CC is the calling convention, passed through to X.
// clang-format off
#define VEXLO_SDK_EXPORTS(X, CC)                                                                    \
  X(CC, TwInitSDK, std::int32_t, (), (), 0)                                                         \
  X(CC, TwUninitSDK, void, (), (), 0)                                                               \
  X(CC, TwGetBoardCount, std::int32_t, (), (), 0)                                                   \
  X(CC, TwGetDeviceCount, std::int32_t, (), (), 0)                                                  \
  X(CC, TwGetDeviceHandle, std::uint32_t, (std::uint32_t deviceIndex), (deviceIndex), 4)           \
  X(CC, TwGetDeviceDetail, std::int32_t, (std::uint32_t device, std::uint8_t* detail), (device, detail), 8) \
  X(CC, TwGetChannelDetail, std::int32_t, (std::uint32_t channel, std::uint8_t* detail), (channel, detail), 8) \
  X(CC, TwGPIOOpen, std::uint32_t, (std::uint32_t device), (device), 4)                             \
  X(CC, TwGPIOClose, void, (std::uint32_t gpio), (gpio), 4)                                         \
  X(CC, TwGPIOEnableOutput, std::int32_t,                                                           \
    (std::uint32_t gpio, std::uint32_t first, std::uint32_t count, std::uint32_t output),           \
    (gpio, first, count, output), 16)                                                               \
  X(CC, TwGPIOSetBits, std::int32_t,                                                                \
    (std::uint32_t gpio, std::uint32_t first, std::uint32_t count, const std::uint32_t* value),     \
    (gpio, first, count, value), 16)                                                                \
  X(CC, TwGPIOGetBits, std::int32_t,                                                                \
    (std::uint32_t gpio, std::uint32_t first, std::uint32_t count, std::uint32_t* value),           \
    (gpio, first, count, value), 16)                                                                \
  X(CC, TwGetChannelCount, std::int32_t, (), (), 0)                                                 \
  X(CC, TwChannelOpen, std::uint32_t, (std::uint32_t channelIndex), (channelIndex), 4)             \
  X(CC, TwChannelClose, void, (std::uint32_t channel), (channel), 4)                                \
  X(CC, TwGetAudioPara, std::int32_t, (std::uint32_t channel, std::uint32_t id, std::uint32_t* value), \
    (channel, id, value), 12)                                                                       \
  X(CC, TwSetAudioPara, std::int32_t, (std::uint32_t channel, std::uint32_t id, std::uint32_t value), \
    (channel, id, value), 12)                                                                       \
  X(CC, TwRegisterAudioStreamCallback, std::int32_t,                                                \
    (std::type_identity_t<VEXLO_SDK_STREAM_CALLBACK(CC)> callback, void* context), (callback, context), 8) \
  X(CC, TwStartAudioCapture, std::int32_t, (std::uint32_t channel), (channel), 4)                   \
  X(CC, TwStopAudioCapture, std::int32_t, (std::uint32_t channel), (channel), 4)
// clang-format on
