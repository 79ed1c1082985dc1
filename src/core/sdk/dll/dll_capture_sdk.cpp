#include "core/sdk/dll/dll_capture_sdk.h"

#include <atomic>

#include "core/platform/library.h"

namespace vexlo::sdk::dll {

namespace {

// The program's stream callback. The library holds one registration for
// the whole process, so the binding keeps one too; the context goes to the
// library and comes back with every packet untouched.
std::atomic<TwAudioStreamCallback> g_streamCallback{nullptr};

// What the library calls, in its own convention, on its own threads.
#define VEXLO_SDK_TRAMPOLINE(NAME, CC)                                                                       \
  std::int32_t CC NAME(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length, void* context, \
                       std::uint32_t stampLow, std::uint32_t stampHigh) {                                    \
    const TwAudioStreamCallback callback = g_streamCallback.load(std::memory_order_acquire);                \
    return callback != nullptr ? callback(channel, data, length, context, stampLow, stampHigh) : 0;          \
  }
VEXLO_SDK_TRAMPOLINE(StdcallTrampoline, VEXLO_SDK_STDCALL)
VEXLO_SDK_TRAMPOLINE(CdeclTrampoline, VEXLO_SDK_CDECL)
#undef VEXLO_SDK_TRAMPOLINE

template <Abi A>
constexpr typename Exports<A>::StreamCallback Trampoline() {
  if constexpr (A == Abi::kStdcall) {
    return &StdcallTrampoline;
  } else {
    return &CdeclTrampoline;
  }
}

// Hands each argument over as the library takes it: the program's stream
// callback becomes the trampoline (and is kept for it), everything else
// passes as it is. A null callback goes to the library as it is and leaves
// the kept one: a library that refuses it keeps its registration.
template <Abi A, class T>
T Adapt(T value) {
  return value;
}
template <Abi A>
typename Exports<A>::StreamCallback Adapt(TwAudioStreamCallback callback) {
  if (callback == nullptr) return nullptr;
  g_streamCallback.store(callback, std::memory_order_release);
  return Trampoline<A>();
}

template <Abi A, class Fn>
struct Caller {
  Fn fn;
  template <class... T>
  auto operator()(T... args) const {
    return fn(Adapt<A>(args)...);
  }
};

template <Abi A>
class DllCaptureSdk final : public CaptureSdk {
  using E = Exports<A>;

 public:
  DllCaptureSdk(platform::Library library, const std::vector<void*>& addresses) : m_library(std::move(library)) {
#define VEXLO_SDK_BIND(CC, name, result, params, args, bytes) \
  m_##name = reinterpret_cast<typename E::name>(addresses[static_cast<std::size_t>(Export::name)]);
    VEXLO_SDK_EXPORTS(VEXLO_SDK_BIND, )
#undef VEXLO_SDK_BIND
  }

  // Each operation as the interface declares it, calling the export.
#define VEXLO_SDK_METHOD(CC, name, result, params, args, bytes) \
  result name params override { return Caller<A, typename E::name>{m_##name} args; }
  VEXLO_SDK_EXPORTS(VEXLO_SDK_METHOD, )
#undef VEXLO_SDK_METHOD

 private:
  platform::Library m_library;
#define VEXLO_SDK_MEMBER(CC, name, result, params, args, bytes) typename E::name m_##name = nullptr;
  VEXLO_SDK_EXPORTS(VEXLO_SDK_MEMBER, )
#undef VEXLO_SDK_MEMBER
};

}  // namespace

std::unique_ptr<CaptureSdk> OpenDllSdk(const DllOptions& options) {
  platform::Library library = options.file ? platform::Library::LoadFile(*options.file)
                                           : platform::Library::LoadInstalled(kDefaultDllName);
  const Resolution r =
      ResolveExports(kExportNames, [&library](const std::string& name) { return library.Symbol(name); });
  if (!r.Complete()) throw DllLoadError(library.Path(), MissingExportsText(r.missing));
  if (VEXLO_SDK_X86_32 && options.abi == Abi::kStdcall) {
    return std::make_unique<DllCaptureSdk<Abi::kStdcall>>(std::move(library), r.addresses);
  }
  return std::make_unique<DllCaptureSdk<Abi::kCdecl>>(std::move(library), r.addresses);
}

}  // namespace vexlo::sdk::dll
