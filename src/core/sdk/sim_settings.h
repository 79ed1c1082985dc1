#pragma once
// Settings of the simulated board. Every behaviour a test or a demo needs is
// a setting here; a scenario file (sim_scenario.h) sets the same values.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vexlo::sim {

// "never" for a count of polls or operations.
inline constexpr std::int32_t kNever = -1;

struct McuSettings {
  std::array<std::uint8_t, 2> version{1, 12};  // major, minor
  std::uint8_t mezPresence = 1;                // 1 = mezzanine present
  std::uint8_t testA1 = 0x5A;
  std::uint8_t ack = 1;                        // level the MCU drives on the acknowledge line
  std::int32_t readyAfterPolls = 0;            // busy polls before 0xF5; kNever = silent MCU
  std::optional<std::uint8_t> echo;            // answered in place of the command echo

  // Programming mode (reset held low).
  static constexpr std::size_t kFlashBytes = 8192;
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashBytes, 0xFF);  // initial content
  std::uint8_t fuseLow = 0x62;
  std::uint8_t fuseHigh = 0xDF;
  std::uint8_t fuseExt = 0xF9;
  std::uint8_t lock = 0xFF;
  std::optional<std::uint8_t> progEcho;  // answered by Programming Enable in place of 0x53
  // Polls that find the chip busy after each kind of write; kNever = stays busy.
  // The defaults come close to a real chip's write times at one poll per ms.
  std::int32_t eraseBusyPolls = 9;
  std::int32_t pageBusyPolls = 4;
  std::int32_t fuseBusyPolls = 4;
};

struct DeviceSettings {
  bool gpioOpenFails = false;
  // A wiring fault: the MCU's data line shorted to the host's, so every byte
  // comes back in its own slot instead of the next one.
  bool misoShortToMosi = false;
  McuSettings mcu;
};

struct SdkSettings {
  bool initFails = false;
  // Number (from 1) of the first line operation (set, get, enable output)
  // that fails, counted over the whole board; 0 = none fails.
  std::uint64_t lineOpsFailFrom = 0;
  // How many line operations fail from there on; 0 = all of them.
  std::uint64_t lineOpsFailCount = 0;
};

struct BoardSettings {
  std::int32_t boards = 1;
  std::vector<DeviceSettings> devices = std::vector<DeviceSettings>(2);
  SdkSettings sdk;
};

}  // namespace vexlo::sim
