// TW68XX.DLL as a stand-in: the simulated board behind exactly the exports,
// names and calling convention the binding expects of the vendor's library.
// A test and demo artefact, never installed as the vendor's library: every
// device detail record it writes says so (standin_detail.h).
//
// The board is set by the scenario file that VEXLO_STANDIN_SCENARIO names
// (the default board without it), read at the first call. A scenario that
// cannot be used is reported on stderr and makes TwInitSDK fail. Packets
// arrive on the simulator's threads and go to the registered callback in the
// library's convention.
//
// The board is never destroyed: its threads may be running when the process
// ends, and a library's threads cannot be waited for while it is unloaded.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <type_traits>

#include "core/sdk/dll/sdk_exports.h"
#include "core/sim/sim_board.h"
#include "core/sim/sim_scenario.h"
#include "standin/standin_detail.h"

// The module-definition file names the exports of a variant; the default
// build exports each function under the compiler's own name.
#ifdef VEXLO_STANDIN_DEF_FILE
#define VEXLO_STANDIN_EXPORT
#else
#define VEXLO_STANDIN_EXPORT __declspec(dllexport)
#endif

#ifdef VEXLO_STANDIN_HELPER
// The mark comes from the library beside this one (standin_helper.cpp).
extern "C" __declspec(dllimport) const char* VexloStandInMark();
#else
static const char* VexloStandInMark() { return vexlo::standin::kMark; }
#endif

namespace {

using namespace vexlo;
using sdk::dll::Abi;
using sdk::dll::Export;

// The convention of the stand-in: the usual one of such libraries.
constexpr Abi kAbi = Abi::kStdcall;
using Exports = sdk::dll::Exports<kAbi>;

sim::SimBoard& Board() {
  static sim::SimBoard* const board = [] {
    sim::BoardSettings settings;
    if (const wchar_t* file = _wgetenv(L"VEXLO_STANDIN_SCENARIO"); file != nullptr && *file != L'\0') {
      try {
        settings = sim::LoadScenario(std::filesystem::path(file));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "TW68XX stand-in: %s\n", e.what());
        settings = sim::BoardSettings{};
        settings.sdk.initFails = true;
      }
    }
    return new sim::SimBoard(std::move(settings));
  }();
  return *board;
}

// The registered callback, in the library's convention. The simulator
// calls Relay, which hands its arguments, the context among them, on.
std::atomic<Exports::StreamCallback> g_callback{nullptr};

std::int32_t Relay(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length, void* context,
                   std::uint32_t stampLow, std::uint32_t stampHigh) {
  const Exports::StreamCallback callback = g_callback.load(std::memory_order_acquire);
  return callback != nullptr ? callback(channel, data, length, context, stampLow, stampHigh) : 0;
}

template <class T>
T Adapt(T value) {
  return value;
}
sdk::TwAudioStreamCallback Adapt(Exports::StreamCallback callback) {
  if (callback == nullptr) return nullptr;  // the board refuses it and keeps its registration
  g_callback.store(callback, std::memory_order_release);
  return &Relay;
}

template <class Member>
sdk::TwFlag MarkedDetail(Member member, sdk::TwHandle device, std::uint8_t* detail) {
  const sdk::TwFlag ok = (Board().*member)(device, detail);
  if (ok != 0) std::memcpy(detail + standin::kMarkOffset, VexloStandInMark(), sizeof(standin::kMark));
  return ok;
}

// One export: the board's operation of the same name.
template <Export E, class Member>
struct Call {
  Member member;
  template <class... T>
  auto operator()(T... args) const {
    if constexpr (E == Export::TwGetDeviceDetail) {
      return MarkedDetail(member, args...);
    } else {
      return (Board().*member)(Adapt(args)...);
    }
  }
};

}  // namespace

// clang-format off
#define VEXLO_STANDIN_FUNCTION(CC, name, result, params, args, bytes)                        \
  extern "C" VEXLO_STANDIN_EXPORT result CC name params {                                    \
    return Call<Export::name, decltype(&sim::SimBoard::name)>{&sim::SimBoard::name} args;    \
  }                                                                                          \
  static_assert(std::is_same_v<decltype(&::name), Exports::name>, #name ": the binding's type");
VEXLO_SDK_EXPORTS(VEXLO_STANDIN_FUNCTION, VEXLO_SDK_STDCALL)
// clang-format on
