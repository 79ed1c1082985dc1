#pragma once
// Shared fixtures for the core tests: a view that records what the panel
// asks of it, and an observer that logs the simulated board's line levels.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/app/control_panel.h"
#include "core/app/panel_view.h"
#include "core/mcu/link.h"
#include "core/platform/clock.h"
#include "core/sim/sim_board.h"

namespace vexlo::testing {

class RecordingView : public app::ControlPanelView {
 public:
  void ReadFields() override { ++reads; }
  void WriteFields() override { ++writes; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void RequestCancel() override { ++cancels; }
  void SetBoardSelectorEnabled(bool enabled) override { selectorStates.push_back(enabled); }
  void RunAudioDialog(sdk::TwHandle device) override { audioLaunches.push_back(device); }
  void RunProgrammerDialog(sdk::TwHandle device, std::int32_t index) override {
    programmerLaunches.emplace_back(device, index);
  }

  int reads = 0;
  int writes = 0;
  int cancels = 0;
  std::vector<std::string> messages;
  std::vector<bool> selectorStates;
  std::vector<sdk::TwHandle> audioLaunches;
  std::vector<std::pair<sdk::TwHandle, std::int32_t>> programmerLaunches;
};

// Line levels of one device, one entry per change of a link line.
class LineLog : public sim::LineObserver {
 public:
  struct Entry {
    std::int64_t counter;
    std::uint64_t levels;
  };
  void OnLines(std::int64_t counter, std::uint64_t levels) override { entries.push_back({counter, levels}); }

  static bool Level(std::uint64_t levels, unsigned line) { return ((levels >> line) & 1) != 0; }

  // Level of `line` at every rising edge of the clock.
  std::vector<int> AtRisingClock(unsigned line) const {
    std::vector<int> out;
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (!Level(entries[i - 1].levels, sim::line::kSck) && Level(entries[i].levels, sim::line::kSck)) {
        out.push_back(Level(entries[i].levels, line) ? 1 : 0);
      }
    }
    return out;
  }

  std::vector<Entry> entries;
};

// A panel on a simulated board, started as the program starts it.
struct PanelOnSim {
  explicit PanelOnSim(sim::BoardSettings settings = {})
      : board(std::move(settings)), panel(board, view, platform::CounterFrequency()) {}

  sim::SimBoard board;
  RecordingView view;
  app::ControlPanel panel;
};

// A link on an open GPIO block of device 0, with lines set up for the link.
struct LinkOnSim {
  explicit LinkOnSim(sim::BoardSettings settings = {}) : board(std::move(settings)) {
    board.TwInitSDK();
    gpio = board.TwGPIOOpen(board.TwGetDeviceHandle(0));
    link.sdk = &board;
    link.ticksPerUs = mcu::TicksPerUs(platform::CounterFrequency());
    const std::uint32_t idle = 0x0A;  // clock low, select high
    board.TwGPIOSetBits(gpio, 4, 4, &idle);
    for (std::uint32_t line : {mcu::GPIO_SCK, mcu::GPIO_MOSI, mcu::GPIO_CS}) {
      board.TwGPIOEnableOutput(gpio, line, 1, 1);
    }
    const std::uint32_t high = 1;
    board.TwGPIOSetBits(gpio, mcu::GPIO_RESET, 1, &high);
    board.TwGPIOEnableOutput(gpio, mcu::GPIO_RESET, 1, 1);
  }

  sim::SimBoard board;
  sdk::TwHandle gpio = 0;
  mcu::LinkContext link;
};

}  // namespace vexlo::testing
