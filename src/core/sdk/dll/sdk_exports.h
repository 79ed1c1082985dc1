#pragma once
// The vendor library's exports, declared once (sdk_export_table.h): one
// table row per function with its name, result, parameters and the bytes of
// arguments it takes on the 32-bit x86 stack. The binding, the stand-in
// library and the module-definition files of its variants are all made from
// that table, so they cannot disagree. Here: the pointer types of each
// convention, the names for the resolver, and checks of the table.
//
// Every handle, count, index, line, id, value and flag is 32 bits wide,
// pointers are the machine's own. The calling convention is a parameter of
// the table: on 32-bit x86 the library is built either with stdcall (the
// callee clears the stack, the usual choice for such libraries) or with
// cdecl; x86-64 has only one convention, and naming one there would only
// draw a warning.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/sdk/capture_sdk.h"
#include "core/sdk/dll/export_resolver.h"
#include "core/sdk/dll/sdk_export_table.h"

// A pointer type named as its export, in convention CC.
#define VEXLO_SDK_POINTER_TYPE(CC, name, result, params, args, bytes) using name = result(CC*) params;

namespace vexlo::sdk::dll {

// The library's calling convention, as `--sdk-abi` names it.
enum class Abi { kStdcall, kCdecl };

// "stdcall" / "cdecl"; anything else is no convention and leaves `abi`.
constexpr bool ParseAbi(std::string_view text, Abi& abi) {
  if (text == "stdcall") {
    abi = Abi::kStdcall;
  } else if (text == "cdecl") {
    abi = Abi::kCdecl;
  } else {
    return false;
  }
  return true;
}
// Without a setting: what such libraries are built with on 32-bit x86.
inline constexpr Abi kDefaultAbi = Abi::kStdcall;

// The pointer types of one convention: Exports<abi>::TwInitSDK, ... and the
// stream callback the library calls.
template <Abi>
struct Exports;

template <>
struct Exports<Abi::kStdcall> {
  using StreamCallback = VEXLO_SDK_STREAM_CALLBACK(VEXLO_SDK_STDCALL);
  VEXLO_SDK_EXPORTS(VEXLO_SDK_POINTER_TYPE, VEXLO_SDK_STDCALL)
};

template <>
struct Exports<Abi::kCdecl> {
  using StreamCallback = VEXLO_SDK_STREAM_CALLBACK(VEXLO_SDK_CDECL);
  VEXLO_SDK_EXPORTS(VEXLO_SDK_POINTER_TYPE, VEXLO_SDK_CDECL)
};

// The exports' positions in kExportNames.
enum class Export : std::size_t {
#define VEXLO_SDK_EXPORT_INDEX(CC, name, result, params, args, bytes) name,
  VEXLO_SDK_EXPORTS(VEXLO_SDK_EXPORT_INDEX, )
#undef VEXLO_SDK_EXPORT_INDEX
  kCount
};

// Names and argument bytes, for the resolver.
inline constexpr ExportName kExportNames[] = {
#define VEXLO_SDK_EXPORT_NAME(CC, name, result, params, args, bytes) ExportName{#name, bytes},
    VEXLO_SDK_EXPORTS(VEXLO_SDK_EXPORT_NAME, )
#undef VEXLO_SDK_EXPORT_NAME
};
static_assert(std::size(kExportNames) == static_cast<std::size_t>(Export::kCount));

// The bytes a parameter list takes on the 32-bit x86 stack: each parameter
// is a 32-bit value or a pointer, one 4-byte slot.
template <class T>
constexpr std::uint32_t StackSlot32() {
  static_assert(std::is_pointer_v<T> || (std::is_integral_v<T> && sizeof(T) == 4),
                "the library's parameters are 32-bit values and pointers");
  return 4;
}
template <class T>
constexpr bool Result32() {
  if constexpr (std::is_void_v<T>) {
    return true;
  } else {
    return std::is_integral_v<T> && sizeof(T) == 4;
  }
}
template <class Fn>
struct StackBytes32;
template <class R, class... A>
struct StackBytes32<R (*)(A...)> {
  static constexpr std::uint32_t value = (0u + ... + StackSlot32<A>());
};

namespace detail {
// The table once more without a convention, for the checks below.
struct Plain {
  VEXLO_SDK_EXPORTS(VEXLO_SDK_POINTER_TYPE, )
};
// The argument bytes of every row are what its parameters take, the width
// of every parameter and result as the library has it.
#define VEXLO_SDK_CHECK_ROW(CC, name, result, params, args, bytes)                                   \
  static_assert(StackBytes32<Plain::name>::value == (bytes), #name ": argument bytes of the table"); \
  static_assert(Result32<result>(), #name ": 32-bit result");
VEXLO_SDK_EXPORTS(VEXLO_SDK_CHECK_ROW, )
#undef VEXLO_SDK_CHECK_ROW
}  // namespace detail

// The table's types are the SDK interface's own.
static_assert(std::is_same_v<detail::Plain::TwGPIOSetBits,
                             TwFlag (*)(TwHandle, std::uint32_t, std::uint32_t, const std::uint32_t*)>);
static_assert(std::is_same_v<Exports<Abi::kCdecl>::StreamCallback, TwAudioStreamCallback> || VEXLO_SDK_X86_32);
static_assert(std::is_same_v<detail::Plain::TwRegisterAudioStreamCallback,
                             TwFlag (*)(TwAudioStreamCallback, void*)>);

#if VEXLO_SDK_X86_32
// On 32-bit x86 the two conventions are types of their own, so a pointer of
// one cannot be called as the other by mistake.
static_assert(!std::is_same_v<Exports<Abi::kStdcall>::TwGPIOOpen, Exports<Abi::kCdecl>::TwGPIOOpen>);
static_assert(!std::is_same_v<Exports<Abi::kStdcall>::StreamCallback, TwAudioStreamCallback>);
static_assert(sizeof(void*) == 4);
#endif

}  // namespace vexlo::sdk::dll
