#pragma once
// The vendor's capture SDK library, TW68XX.DLL, behind the SDK interface.
// Windows only: elsewhere there is nothing to load (the error type is
// everywhere, so that the callers need no conditions of their own).
//
// The library is loaded from the program's own folder or the system folder,
// never from the current folder or the PATH; `file` names another one
// explicitly. Every export is resolved at load, before any is called: a
// library that lacks one is refused with the name of every missing export.
// The stream callback arrives on the library's threads through a trampoline
// of the library's calling convention, which hands the program's context
// through to the program's callback unchanged.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/library.h"
#include "core/sdk/capture_sdk.h"
#include "core/sdk/dll/sdk_exports.h"

namespace vexlo::sdk::dll {

inline constexpr const char* kDefaultDllName = "TW68XX.DLL";

struct DllOptions {
  std::optional<std::filesystem::path> file;  // another library than the installed one
  Abi abi = kDefaultAbi;                      // its calling convention (32-bit x86 only)
};

// The library cannot be used: its full path and the reason, the system's
// own text or the list of missing exports.
using DllLoadError = platform::LibraryError;

// "missing exports: TwA, TwB"
inline std::string MissingExportsText(const std::vector<std::string>& names) {
  return "missing exports: " + JoinNames(names);
}

#ifdef _WIN32
// Loads the library and binds every export; throws DllLoadError.
std::unique_ptr<CaptureSdk> OpenDllSdk(const DllOptions& options);
#endif

}  // namespace vexlo::sdk::dll
