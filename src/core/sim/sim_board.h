#pragma once
// The simulated capture board: the embedded default SDK. It has boards,
// devices, GPIO blocks with 64 lines of level and direction, and a simulated
// MCU on every device wired to the link lines. The MCU sees only line edges.
// Every device's audio channels stream packets from threads of their own,
// numbered across the devices as the SDK numbers them (sim_audio.h); the
// audio operations may be called from any thread, the others belong to one
// thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/board/wiring.h"
#include "core/sdk/capture_sdk.h"
#include "core/sim/sim_audio.h"
#include "core/sim/sim_mcu.h"
#include "core/sim/sim_settings.h"

namespace vexlo::sim {

// GPIO lines of a device that the MCU is wired to.
namespace line {
inline constexpr unsigned kSck = board::kMcuLines.sck;
inline constexpr unsigned kMiso = board::kMcuLines.miso;
inline constexpr unsigned kMosi = board::kMcuLines.mosi;
inline constexpr unsigned kCs = board::kMcuLines.cs;
inline constexpr unsigned kAck = board::kMcuLines.ack;
inline constexpr unsigned kReset = board::kMcuLines.reset;
}  // namespace line

inline constexpr unsigned kGpioLines = board::kGpioLines;

// Receives the levels of all lines of one device whenever one of the link
// lines changed, whoever drove it, with the counter value of the change.
class LineObserver {
 public:
  virtual ~LineObserver() = default;
  virtual void OnLines(std::int64_t counter, std::uint64_t levels) = 0;
};

class SimBoard final : public sdk::CaptureSdk {
 public:
  explicit SimBoard(BoardSettings settings = {});
  // Waits for every capture thread; no callback may be waiting for the
  // destroying thread.
  ~SimBoard() override;

  sdk::TwFlag TwInitSDK() override;
  void TwUninitSDK() override;
  std::int32_t TwGetBoardCount() override;
  std::int32_t TwGetDeviceCount() override;
  sdk::TwHandle TwGetDeviceHandle(std::uint32_t deviceIndex) override;
  sdk::TwFlag TwGetDeviceDetail(sdk::TwHandle device, std::uint8_t* detail) override;
  sdk::TwFlag TwGetChannelDetail(sdk::TwHandle channel, std::uint8_t* detail) override;
  sdk::TwHandle TwGPIOOpen(sdk::TwHandle device) override;
  void TwGPIOClose(sdk::TwHandle gpio) override;
  sdk::TwFlag TwGPIOEnableOutput(sdk::TwHandle gpio, std::uint32_t first, std::uint32_t count,
                                 std::uint32_t output) override;
  sdk::TwFlag TwGPIOSetBits(sdk::TwHandle gpio, std::uint32_t first, std::uint32_t count,
                            const std::uint32_t* value) override;
  sdk::TwFlag TwGPIOGetBits(sdk::TwHandle gpio, std::uint32_t first, std::uint32_t count,
                            std::uint32_t* value) override;
  // The channels of every device added up (or sdk.channelCount): the SDK
  // names no device here.
  std::int32_t TwGetChannelCount() override;
  sdk::TwHandle TwChannelOpen(std::uint32_t channelIndex) override;
  void TwChannelClose(sdk::TwHandle channel) override;
  sdk::TwFlag TwGetAudioPara(sdk::TwHandle channel, std::uint32_t id, std::uint32_t* value) override;
  sdk::TwFlag TwSetAudioPara(sdk::TwHandle channel, std::uint32_t id, std::uint32_t value) override;
  sdk::TwFlag TwRegisterAudioStreamCallback(sdk::TwAudioStreamCallback callback, void* context) override;
  sdk::TwFlag TwStartAudioCapture(sdk::TwHandle channel) override;
  sdk::TwFlag TwStopAudioCapture(sdk::TwHandle channel) override;

  // Inspection, for tests and tools.
  struct Calls {
    std::uint32_t init = 0;
    std::uint32_t uninit = 0;
    std::uint32_t boardCount = 0;
    std::uint32_t deviceCount = 0;
    std::uint32_t gpioOpen = 0;
    std::uint32_t gpioClose = 0;
    std::uint64_t lineOps = 0;
  };
  const Calls& CallCounts() const { return m_calls; }
  const BoardSettings& Settings() const { return m_settings; }
  std::size_t DeviceCount() const { return m_devices.size(); }
  const SimMcu& Mcu(std::size_t device) const;
  bool SdkOpen() const { return m_open; }
  int OpenGpioBlocks() const;
  // Effective level of a line: driven by the host when it is an output,
  // by the MCU on its own output lines, pulled high otherwise.
  bool LineLevel(std::size_t device, unsigned line) const;
  bool IsOutput(std::size_t device, unsigned line) const;

  // A glitch: `count` line operations fail from call number `fromCall` on
  // (0 = all of them), as the settings lineOpsFailFrom/lineOpsFailCount.
  void InjectLineOpFailures(std::uint64_t fromCall, std::uint64_t count);

  // Attaches an observer to one device's lines (nullptr detaches). It is
  // told the current levels at once.
  void SetLineObserver(std::size_t device, LineObserver* observer);

  // Delivering threads not joined yet, working or finishing.
  std::size_t AudioThreadCount() const { return m_audio->ThreadCount(); }
  // Whether a capture runs on channel `index`, whoever started it.
  bool AudioCapturing(std::uint32_t index) const { return m_audio->Capturing(index); }

 private:
  struct Device;
  struct Block {
    sdk::TwHandle handle;
    std::size_t device;
  };

  Device* DeviceOf(sdk::TwHandle gpio);
  // The index of a device handle, while the SDK is open.
  std::optional<std::size_t> DeviceIndexOf(sdk::TwHandle device) const;
  bool LineOpAllowed();
  void Propagate(Device& d);

  BoardSettings m_settings;
  std::vector<std::unique_ptr<Device>> m_devices;
  std::vector<Block> m_blocks;
  sdk::TwHandle m_nextGpio = 0x6001;
  bool m_open = false;
  Calls m_calls;
  std::unique_ptr<SimAudio> m_audio;
};

}  // namespace vexlo::sim
