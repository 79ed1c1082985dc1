#pragma once
// Finding the SDK's exports in a loaded library by name. A library built for
// 32-bit x86 with the stdcall convention may export a function under its
// plain name, as `_Name@N` (the compiler's own decoration) or as `Name@N`
// (what mingw-w64 writes by default), N being the bytes of arguments the
// callee takes off the stack. The resolver tries the three in that order, so
// a decorated name binds only when its N is the one the binding passes: a
// function of another argument list under the same name is never bound.
//
// The decorated forms are tried on every architecture. A 64-bit build has
// one calling convention and its compilers decorate nothing, but a vendor
// who carried the 32-bit module-definition file over to the 64-bit build
// exports the 32-bit names; the lookups cost nothing, and a name with a
// different N still never binds.
//
// Portable: the lookup is handed in, so the rules are tested natively.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vexlo::sdk::dll {

// One export the binding needs: its plain name and the bytes of arguments
// it takes on the 32-bit x86 stack.
struct ExportName {
  const char* name;
  std::uint32_t argBytes;
};

// Looks a name up in the library: the address, or nullptr when it has no
// such export.
using ExportLookup = std::function<void*(const std::string& name)>;

// The names tried for one export, in order.
std::vector<std::string> ExportCandidates(const ExportName& entry);

// The export's address, or nullptr when none of its names is exported.
void* ResolveExport(const ExportName& entry, const ExportLookup& lookup);

// Every export at once: either all addresses, in the order of `entries`,
// or the name of every export that is missing.
struct Resolution {
  std::vector<void*> addresses;      // complete when `missing` is empty
  std::vector<std::string> missing;  // plain names, in the order of `entries`

  bool Complete() const { return missing.empty(); }
};
Resolution ResolveExports(std::span<const ExportName> entries, const ExportLookup& lookup);

// "TwA, TwB": the missing names as one line for a message.
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace vexlo::sdk::dll
