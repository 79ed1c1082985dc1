// The binding to the vendor's library, on the stand-in library built from
// the simulated board: each form of export name binds, the board answers
// through every kind of call, packets arrive on the library's threads with
// the program's context, and a library that cannot be used is refused with
// its full path and the reason. Each library is loaded by its full path, so
// that the variants of one name load side by side in this process.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sdk/dll/dll_capture_sdk.h"
#include "standin/standin_detail.h"

namespace vexlo::sdk::dll {
namespace {

std::filesystem::path StandIn(const char* variant) {
  std::filesystem::path folder = VEXLO_STANDIN_DIR;
  if (*variant != '\0') folder /= variant;
  return folder / kDefaultDllName;
}

std::unique_ptr<CaptureSdk> Open(const char* variant) { return OpenDllSdk({StandIn(variant), kDefaultAbi}); }

// What one packet handed over.
struct Seen {
  std::uint32_t channel;
  std::uint32_t length;
  void* context;
  std::thread::id thread;
};

struct Collector {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Seen> packets;
};

std::int32_t Collect(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length, void* context,
                     std::uint32_t, std::uint32_t) {
  auto* collector = static_cast<Collector*>(context);
  std::lock_guard lock(collector->mutex);
  if (data != nullptr) collector->packets.push_back({channel, length, context, std::this_thread::get_id()});
  collector->arrived.notify_all();
  return 1;
}

TEST(DllSdk, EveryFormOfExportNameBindsAndTheBoardAnswers) {
  for (const char* variant : {"", "plain", "at", "underscore"}) {
    SCOPED_TRACE(std::string("variant '") + variant + "'");
    std::unique_ptr<CaptureSdk> sdk;
    ASSERT_NO_THROW(sdk = Open(variant));
    ASSERT_EQ(sdk->TwInitSDK(), 1);
    EXPECT_EQ(sdk->TwGetBoardCount(), 1);
    ASSERT_EQ(sdk->TwGetDeviceCount(), 2);

    const TwHandle device = sdk->TwGetDeviceHandle(1);
    ASSERT_NE(device, 0u);
    std::uint8_t detail[kDeviceDetailSize] = {};
    ASSERT_EQ(sdk->TwGetDeviceDetail(device, detail), 1);
    EXPECT_EQ(detail[kDeviceDetailChannelsOffset], 8);
    EXPECT_STREQ(reinterpret_cast<const char*>(detail + standin::kMarkOffset), standin::kMark);

    // A line written as output reads back; pointers go both ways.
    const TwHandle gpio = sdk->TwGPIOOpen(device);
    ASSERT_NE(gpio, 0u);
    const std::uint32_t written = 0x5;
    std::uint32_t read = 0;
    EXPECT_EQ(sdk->TwGPIOEnableOutput(gpio, 0, 4, 1), 1);
    EXPECT_EQ(sdk->TwGPIOSetBits(gpio, 0, 4, &written), 1);
    EXPECT_EQ(sdk->TwGPIOGetBits(gpio, 0, 4, &read), 1);
    EXPECT_EQ(read, written);
    EXPECT_EQ(sdk->TwGPIOGetBits(gpio, 60, 8, &read), 0) << "a range past the last line fails";
    sdk->TwGPIOClose(gpio);
    EXPECT_EQ(sdk->TwGPIOSetBits(gpio, 0, 4, &written), 0) << "a closed block fails";

    const TwHandle channel = sdk->TwChannelOpen(2);
    ASSERT_NE(channel, 0u);
    std::uint32_t rate = 0;
    EXPECT_EQ(sdk->TwSetAudioPara(channel, kAudioSampleRate, 16000), 1);
    EXPECT_EQ(sdk->TwGetAudioPara(channel, kAudioSampleRate, &rate), 1);
    EXPECT_EQ(rate, 16000u);
    sdk->TwChannelClose(channel);
    sdk->TwUninitSDK();
    EXPECT_EQ(sdk->TwGetDeviceCount(), 0) << "closed";
  }
}

TEST(DllSdk, PacketsArriveOnTheLibrarysThreadsWithTheProgramsContext) {
  std::unique_ptr<CaptureSdk> sdk = Open("");
  ASSERT_EQ(sdk->TwInitSDK(), 1);
  const TwHandle channel = sdk->TwChannelOpen(3);
  ASSERT_NE(channel, 0u);
  ASSERT_EQ(sdk->TwSetAudioPara(channel, kAudioPacketLength, 512), 1);
  Collector collector;
  ASSERT_EQ(sdk->TwRegisterAudioStreamCallback(&Collect, &collector), 1);
  ASSERT_EQ(sdk->TwStartAudioCapture(channel), 1);
  {
    std::unique_lock lock(collector.mutex);
    collector.arrived.wait(lock, [&] { return collector.packets.size() >= 3; });
  }
  EXPECT_EQ(sdk->TwStopAudioCapture(channel), 1);
  sdk->TwChannelClose(channel);
  sdk->TwUninitSDK();

  std::lock_guard lock(collector.mutex);
  for (const Seen& s : collector.packets) {
    EXPECT_EQ(s.channel, 3u);
    EXPECT_EQ(s.length, 512u);
    EXPECT_EQ(s.context, &collector);
    EXPECT_NE(s.thread, std::this_thread::get_id());
  }
}

TEST(DllSdk, AnUnusableLibraryIsRefusedWithItsPathAndTheReason) {
  try {
    Open("lacking");
    FAIL() << "a library without TwGPIOGetBits was bound";
  } catch (const DllLoadError& e) {
    EXPECT_EQ(e.Reason(), "missing exports: TwGPIOGetBits");
    EXPECT_EQ(std::filesystem::path(e.Path()), std::filesystem::absolute(StandIn("lacking")).lexically_normal());
  }

  const std::filesystem::path missing = StandIn("no-such-folder");
  try {
    OpenDllSdk({missing, kDefaultAbi});
    FAIL() << "a library that is not there was loaded";
  } catch (const DllLoadError& e) {
    EXPECT_EQ(std::filesystem::path(e.Path()), std::filesystem::absolute(missing).lexically_normal());
    EXPECT_FALSE(e.Reason().empty());
    EXPECT_EQ(e.Reason().find('\n'), std::string::npos) << "the system's text on one line";
    EXPECT_EQ(std::string(e.what()), e.Path() + ": " + e.Reason());
  }
}

// A library named by --sdk may need libraries of its own folder.
TEST(DllSdk, AnExplicitLibraryFindsTheLibrariesOfItsOwnFolder) {
  std::unique_ptr<CaptureSdk> sdk;
  ASSERT_NO_THROW(sdk = Open("with-helper"));
  ASSERT_EQ(sdk->TwInitSDK(), 1);
  std::uint8_t detail[kDeviceDetailSize] = {};
  ASSERT_EQ(sdk->TwGetDeviceDetail(sdk->TwGetDeviceHandle(0), detail), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(detail + standin::kMarkOffset), standin::kMark);
  sdk->TwUninitSDK();
}

}  // namespace
}  // namespace vexlo::sdk::dll
