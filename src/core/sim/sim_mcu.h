#pragma once
// The board microcontroller of the simulated board. It sees nothing but the
// levels of its input lines (clock, data in, chip select, reset) and drives
// its data output and acknowledge line, as a real chip on the wires would:
// an SPI mode 0 slave, most significant bit first, framed by chip select.

#include <array>
#include <cstdint>
#include <vector>

#include "core/board/isp_instructions.h"
#include "core/board/mcu_command_set.h"
#include "core/sim/sim_settings.h"

namespace vexlo::sim {

class SimMcu {
 public:
  explicit SimMcu(const McuSettings& settings = {});

  // The host side changed one or more input lines; edges are found by
  // comparing with the levels seen last time.
  void OnInputs(bool sck, bool mosi, bool cs, bool reset);

  bool Miso() const { return m_miso; }
  bool Ack() const { return m_settings.ack != 0; }

  // Firmware state the commands set, for tests and tools.
  bool InReset() const { return !m_reset; }
  std::uint8_t LedCode() const { return m_ledCode; }
  std::uint8_t Attenuation(unsigned channel) const { return m_attenuation.at(channel); }
  bool Unlocked() const { return m_unlocked; }
  bool InProgrammingMode() const { return m_progEnabled && !m_reset; }
  const std::vector<std::uint8_t>& Flash() const { return m_flash; }
  std::uint8_t FuseLow() const { return m_fuseLow; }
  std::uint8_t FuseHigh() const { return m_fuseHigh; }
  std::uint8_t FuseExt() const { return m_fuseExt; }
  std::uint8_t Lock() const { return m_lock; }
  std::uint32_t CommandsDone() const { return m_commandsDone; }
  const McuSettings& Settings() const { return m_settings; }

 private:
  enum class Phase { Code, Data, Poll, Reply, Echo, Loopback };

  void Restart();
  void ByteReceived(std::uint8_t rx);
  void Present();  // drive the next outgoing bit on the data line
  std::uint8_t PollAnswer() const;
  void Execute();
  // Programming mode: four-byte instructions, framed by chip select.
  void IspByteReceived(std::uint8_t rx);
  std::uint8_t IspReadAnswer() const;
  void IspExecute();
  void StartBusy(std::int32_t polls) { m_busyPolls = polls; }

  McuSettings m_settings;

  // Last input levels seen.
  bool m_sck = false;
  bool m_mosi = false;
  bool m_cs = true;
  bool m_reset = true;
  bool m_miso = true;

  // Shift registers of the current byte slot.
  std::uint8_t m_rxShift = 0;
  std::uint8_t m_tx = 0;
  int m_bits = 0;
  std::uint8_t m_lastRx = 0;

  // Command in progress.
  Phase m_phase = Phase::Loopback;
  std::uint8_t m_code = 0;
  std::array<std::uint8_t, board::kMaxDataBytes> m_data{};
  std::array<std::uint8_t, board::kMaxReplyBytes> m_reply{};
  int m_dataCount = 0;
  int m_replyCount = 0;
  int m_index = 0;
  std::int32_t m_polls = 0;  // polls answered so far in this command

  // Firmware state.
  std::uint8_t m_ledCode = 0;
  std::array<std::uint8_t, 8> m_attenuation{};
  bool m_unlocked = false;
  std::uint32_t m_commandsDone = 0;

  // Programming state; the flash and fuses survive resets.
  std::vector<std::uint8_t> m_flash;
  std::uint8_t m_fuseLow, m_fuseHigh, m_fuseExt, m_lock;
  std::array<std::uint16_t, board::kFlashPageBytes / 2> m_pageBuffer{};
  std::array<std::uint8_t, board::kIspInstructionBytes> m_isp{};
  int m_ispIndex = 0;
  bool m_progEnabled = false;
  std::int32_t m_busyPolls = 0;
};

}  // namespace vexlo::sim
