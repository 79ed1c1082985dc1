/*
 * Turns the table of needed exports into addresses through the lookup handed in, trying each
 * spelling until one is found, and reports either a full set or the missing names.
 */
#include "core/sdk/dll/export_resolver.h"

namespace vexlo::sdk::dll {

// For TwGPIOOpen with 4 argument bytes: TwGPIOOpen, _TwGPIOOpen@4, TwGPIOOpen@4.
std::vector<std::string> ExportCandidates(const ExportName& entry) {
  const std::string plain = entry.name;
  const std::string bytes = "@" + std::to_string(entry.argBytes);
  return {plain, "_" + plain + bytes, plain + bytes};
}

void* ResolveExport(const ExportName& entry, const ExportLookup& lookup) {
  for (const std::string& name : ExportCandidates(entry)) {
    if (void* address = lookup(name)) return address;
  }
  return nullptr;
}

Resolution ResolveExports(std::span<const ExportName> entries, const ExportLookup& lookup) {
  Resolution r;
  r.addresses.reserve(entries.size());
  for (const ExportName& entry : entries) {
    void* address = ResolveExport(entry, lookup);
    if (address == nullptr) r.missing.emplace_back(entry.name);
    r.addresses.push_back(address);
  }
  // A partial list must not get out, since the binding indexes it by Export position.
  if (!r.missing.empty()) r.addresses.clear();
  return r;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string line;
  for (const std::string& n : names) {
    if (!line.empty()) line += ", ";
    line += n;
  }
  return line;
}

}  // namespace vexlo::sdk::dll
