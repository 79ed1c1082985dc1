// Finding the SDK's exports by name: the plain name and the two decorated
// forms of 32-bit stdcall, a decorated name of another argument size never
// bound, and every missing export named at once.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/sdk/dll/export_resolver.h"
#include "core/sdk/dll/sdk_exports.h"

namespace vexlo::sdk::dll {
namespace {

// A library's export directory: name -> address.
class FakeLibrary {
 public:
  explicit FakeLibrary(std::vector<std::string> names) {
    for (const std::string& n : names) m_exports[n] = &m_storage[m_exports.size() % kSlots];
  }
  void* AddressOf(const std::string& name) const {
    const auto it = m_exports.find(name);
    return it == m_exports.end() ? nullptr : it->second;
  }
  ExportLookup Lookup() {
    return [this](const std::string& name) {
      looked.push_back(name);
      return AddressOf(name);
    };
  }
  std::vector<std::string> looked;

 private:
  static constexpr std::size_t kSlots = 16;
  char m_storage[kSlots] = {};
  std::map<std::string, void*> m_exports;
};

struct Case {
  const char* what;
  std::vector<std::string> exported;
  const char* expected;  // the export that binds, or nullptr
};

TEST(ExportResolver, EachNameFormBindsOnlyWithTheArgumentBytesPassed) {
  const ExportName setBits{"TwGPIOSetBits", 16};
  const std::vector<Case> cases = {
      {"plain name", {"TwGPIOSetBits"}, "TwGPIOSetBits"},
      {"compiler decoration", {"_TwGPIOSetBits@16"}, "_TwGPIOSetBits@16"},
      {"mingw-w64 decoration", {"TwGPIOSetBits@16"}, "TwGPIOSetBits@16"},
      {"plain name first", {"TwGPIOSetBits@16", "_TwGPIOSetBits@16", "TwGPIOSetBits"}, "TwGPIOSetBits"},
      {"leading underscore before none", {"TwGPIOSetBits@16", "_TwGPIOSetBits@16"}, "_TwGPIOSetBits@16"},
      {"missing", {"TwGPIOGetBits", "TwGPIOGetBits@16"}, nullptr},
      {"other argument bytes", {"TwGPIOSetBits@12", "_TwGPIOSetBits@20"}, nullptr},
      {"other case", {"twgpiosetbits", "TWGPIOSETBITS@16"}, nullptr},
      {"name inside a longer one", {"TwGPIOSetBitsEx", "XTwGPIOSetBits@16"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLibrary library(c.exported);
    void* address = ResolveExport(setBits, library.Lookup());
    EXPECT_EQ(address, c.expected != nullptr ? library.AddressOf(c.expected) : nullptr);
  }
}

TEST(ExportResolver, NoArgumentsDecorateWithZero) {
  EXPECT_EQ(ExportCandidates({"TwInitSDK", 0}),
            (std::vector<std::string>{"TwInitSDK", "_TwInitSDK@0", "TwInitSDK@0"}));
}

TEST(ExportResolver, AllExportsOrTheNameOfEveryMissingOne) {
  const ExportName entries[] = {{"TwInitSDK", 0}, {"TwGPIOOpen", 4}, {"TwGPIOSetBits", 16}, {"TwChannelOpen", 4}};

  FakeLibrary complete({"TwInitSDK", "_TwGPIOOpen@4", "TwGPIOSetBits@16", "TwChannelOpen"});
  const Resolution all = ResolveExports(entries, complete.Lookup());
  EXPECT_TRUE(all.Complete());
  ASSERT_EQ(all.addresses.size(), 4u);
  EXPECT_EQ(all.addresses[1], complete.AddressOf("_TwGPIOOpen@4"));
  EXPECT_EQ(all.addresses[2], complete.AddressOf("TwGPIOSetBits@16"));

  // One lookup that fails does not end the search: every missing export is
  // named, in the table's order, and no address is handed out.
  FakeLibrary partial({"TwGPIOOpen@8", "TwGPIOSetBits"});
  const Resolution some = ResolveExports(entries, partial.Lookup());
  EXPECT_FALSE(some.Complete());
  EXPECT_EQ(some.missing, (std::vector<std::string>{"TwInitSDK", "TwGPIOOpen", "TwChannelOpen"}));
  EXPECT_TRUE(some.addresses.empty());
  EXPECT_EQ(JoinNames(some.missing), "TwInitSDK, TwGPIOOpen, TwChannelOpen");
  EXPECT_EQ(partial.looked.size(), 10u) << "each missing export tries its three names, a found one stops";
}

// The table the binding resolves: every operation of the SDK interface,
// and the decorated names a 32-bit stdcall build of it exports.
TEST(ExportResolver, TheTableNamesEveryOperationWithItsArgumentBytes) {
  ASSERT_EQ(std::size(kExportNames), 20u);
  std::vector<std::string> decorated;
  for (const ExportName& e : kExportNames) decorated.push_back(ExportCandidates(e)[2]);
  EXPECT_EQ(decorated, (std::vector<std::string>{
                           "TwInitSDK@0", "TwUninitSDK@0", "TwGetBoardCount@0", "TwGetDeviceCount@0",
                           "TwGetDeviceHandle@4", "TwGetDeviceDetail@8", "TwGetChannelDetail@8", "TwGPIOOpen@4",
                           "TwGPIOClose@4", "TwGPIOEnableOutput@16", "TwGPIOSetBits@16", "TwGPIOGetBits@16",
                           "TwGetChannelCount@0", "TwChannelOpen@4", "TwChannelClose@4", "TwGetAudioPara@12",
                           "TwSetAudioPara@12", "TwRegisterAudioStreamCallback@8", "TwStartAudioCapture@4",
                           "TwStopAudioCapture@4"}));
  EXPECT_STREQ(kExportNames[static_cast<std::size_t>(Export::TwGPIOSetBits)].name, "TwGPIOSetBits");

  Abi abi = Abi::kCdecl;
  EXPECT_TRUE(ParseAbi("stdcall", abi));
  EXPECT_EQ(abi, Abi::kStdcall);
  EXPECT_TRUE(ParseAbi("cdecl", abi));
  EXPECT_EQ(abi, Abi::kCdecl);
  EXPECT_FALSE(ParseAbi("fastcall", abi));
  EXPECT_FALSE(ParseAbi("", abi));
  EXPECT_EQ(abi, Abi::kCdecl) << "a refused name leaves the setting";
}

}  // namespace
}  // namespace vexlo::sdk::dll
