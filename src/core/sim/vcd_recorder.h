#pragma once
// Records the link lines of one simulated device as a Value Change Dump
// (IEEE 1364), with time stamps in nanoseconds from the monotonic counter.
// Any waveform viewer that reads VCD shows the file.

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "core/platform/clock.h"
#include "core/sim/sim_board.h"

namespace vexlo::sim {

class VcdRecorder final : public LineObserver {
 public:
  // Opens (truncates) the file and writes the header. Throws
  // std::runtime_error naming the file when it cannot be written.
  // frequency: ticks per second of the counts OnLines gets.
  explicit VcdRecorder(const std::filesystem::path& file, std::int64_t frequency = platform::CounterFrequency());
  ~VcdRecorder() override;

  void OnLines(std::int64_t counter, std::uint64_t levels) override;

 private:
  std::ofstream m_out;
  std::int64_t m_frequency;
  std::int64_t m_start = 0;
  std::int64_t m_lastTime = -1;
  std::uint64_t m_levels = 0;
  bool m_started = false;
};

}  // namespace vexlo::sim
