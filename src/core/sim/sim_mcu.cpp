/*
 * Acts as an SPI slave that learns everything from level changes. OnInputs finds the edges, takes
 * in a bit on each clock rise and puts out the next one on the fall. A full byte goes to the
 * command firmware while reset is high, or to the programming interface while it is low. Either
 * one picks m_tx, the byte for the following slot, so an answer trails the byte that caused it by
 * one slot.
 */
#include "core/sim/sim_mcu.h"

#include <algorithm>

namespace vexlo::sim {

namespace {

constexpr std::uint8_t kReady = board::kMcuReady;
constexpr std::uint8_t kBusy = board::kMcuBusy;

}  // namespace

SimMcu::SimMcu(const McuSettings& settings)
    : m_settings(settings),
      m_flash(settings.flash),
      m_fuseLow(settings.fuseLow),
      m_fuseHigh(settings.fuseHigh),
      m_fuseExt(settings.fuseExt),
      m_lock(settings.lock) {
  // A short image is padded with 0xFF, the erased state, and a long one is cut.
  m_flash.resize(McuSettings::kFlashBytes, 0xFF);
  m_pageBuffer.fill(0xFFFF);
  Restart();
}

// Flash, fuses, lock byte and m_commandsDone are left alone. In Loopback, a frame already open is
// not read as a command until chip select falls again.
void SimMcu::Restart() {
  m_phase = Phase::Loopback;
  m_bits = 0;
  m_ledCode = 0;
  m_attenuation = {};
  m_unlocked = false;
}

void SimMcu::OnInputs(bool sck, bool mosi, bool cs, bool reset) {
  const bool sckRise = sck && !m_sck;
  const bool sckFall = !sck && m_sck;
  const bool csFall = !cs && m_cs;
  const bool resetRise = reset && !m_reset;
  const bool resetFall = !reset && m_reset;
  m_sck = sck;
  m_mosi = mosi;
  m_cs = cs;
  m_reset = reset;

  if (resetFall) {
    // Held in reset the firmware stops and the serial programming interface
    // listens; it takes nothing but Programming Enable until that arrives.
    m_progEnabled = false;
    m_busyPolls = 0;
    m_miso = true;
  }
  if (resetRise) {
    Restart();
    m_miso = true;
  }
  // While deselected the chip ignores the clock, and a command cut short is dropped. MISO keeps
  // its last level.
  if (cs) {
    m_phase = Phase::Loopback;
    m_ispIndex = 0;
    return;
  }
  if (csFall) {
    m_phase = Phase::Code;
    m_ispIndex = 0;
    m_bits = 0;
    m_rxShift = 0;
    // The first slot sends back the last byte received earlier. Its top bit must be on MISO before
    // the first clock rise, where mode 0 samples.
    m_tx = m_lastRx;
    Present();
  }
  if (sckRise) {
    m_rxShift = static_cast<std::uint8_t>((m_rxShift << 1) | (mosi ? 1 : 0));
    // After the eighth rise m_bits is 0 again, so the next fall presents the top bit of the m_tx
    // just chosen.
    if (++m_bits == 8) {
      m_bits = 0;
      if (reset) {
        ByteReceived(m_rxShift);
      } else {
        IspByteReceived(m_rxShift);
      }
      m_rxShift = 0;
    }
  }
  if (sckFall) Present();
}

void SimMcu::Present() { m_miso = ((m_tx >> (7 - m_bits)) & 1) != 0; }

// With readyAfterPolls 2 the host reads busy, busy, ready; with 0 the first poll already reads
// ready.
std::uint8_t SimMcu::PollAnswer() const {
  const std::int32_t after = m_settings.readyAfterPolls;
  return (after != kNever && m_polls >= after) ? kReady : kBusy;
}

// Decides what goes out in the next byte slot. Where the firmware has nothing
// of its own to say, it shifts out the byte it just received.
void SimMcu::ByteReceived(std::uint8_t rx) {
  m_lastRx = rx;
  std::uint8_t next = rx;
  switch (m_phase) {
    case Phase::Code: {
      const board::McuCommand* c = board::FindMcuCommand(rx);
      if (c == nullptr) {
        m_phase = Phase::Loopback;  // unknown code: the firmware ignores the frame
        break;
      }
      m_code = rx;
      m_dataCount = c->dataBytes;
      m_replyCount = c->replyBytes;
      m_index = 0;
      if (m_dataCount > 0) {
        m_phase = Phase::Data;
      } else {
        Execute();
        next = PollAnswer();
      }
      break;
    }
    case Phase::Data:
      m_data[static_cast<size_t>(m_index++)] = rx;
      if (m_index == m_dataCount) {
        Execute();
        next = PollAnswer();
      }
      break;
    case Phase::Poll:
      // m_polls has not changed since the outgoing byte was chosen, so asking again tells which
      // answer the host has just clocked out.
      if (PollAnswer() == kReady) {
        // The slot just finished carried the ready byte.
        m_index = 0;
        if (m_replyCount > 0) {
          m_phase = Phase::Reply;
          next = m_reply[0];
        } else {
          m_phase = Phase::Echo;
          next = m_settings.echo.value_or(m_code);
        }
      } else {
        ++m_polls;
        next = PollAnswer();
      }
      break;
    case Phase::Reply:
      if (++m_index < m_replyCount) {
        next = m_reply[static_cast<size_t>(m_index)];
      } else {
        m_phase = Phase::Echo;
        next = m_settings.echo.value_or(m_code);
      }
      break;
    case Phase::Echo:
      // Counted once the echo has gone out in full. A frame cut earlier is not counted, though
      // Execute has already taken effect. Further bytes loop back, so a frame holds one command.
      ++m_commandsDone;
      m_phase = Phase::Loopback;
      break;
    case Phase::Loopback:
      break;
  }
  m_tx = next;
}

// Each byte shifts out the one received before it, as the chip's serial
// programming interface does; the last byte of a read carries the answer.
void SimMcu::IspByteReceived(std::uint8_t rx) {
  m_lastRx = rx;
  m_isp[static_cast<std::size_t>(m_ispIndex)] = rx;
  std::uint8_t next = rx;
  const board::IspInstruction* decoded = m_ispIndex == 1 ? board::DecodeIsp(m_isp[0], rx) : nullptr;
  if (decoded != nullptr && decoded->op == board::IspOp::ProgrammingEnable) {
    m_progEnabled = true;  // Programming Enable: in step once byte 2 echoes
    next = m_settings.progEcho.value_or(rx);
  } else if (m_ispIndex == 2) {
    // The answer must be ready after the third byte, since it goes out while the host sends the
    // fourth.
    next = IspReadAnswer();
  } else if (m_ispIndex == 3) {
    IspExecute();
  }
  m_ispIndex = (m_ispIndex + 1) % 4;
  m_tx = next;
}

std::uint8_t SimMcu::IspReadAnswer() const {
  const std::uint8_t previous = m_isp[2];
  if (!m_progEnabled) return previous;
  const board::IspInstruction* decoded = board::DecodeIsp(m_isp[0], m_isp[1]);
  if (decoded == nullptr) return previous;
  // Addresses count 16-bit words and wrap at the end of the flash. Bytes 0x00 and 0x05 give word
  // 5, held in flash bytes 10 (low) and 11 (high).
  const std::size_t word = ((static_cast<std::size_t>(m_isp[1]) << 8) | m_isp[2]) % (McuSettings::kFlashBytes / 2);
  switch (decoded->op) {
    case board::IspOp::ReadFlashLow: return m_flash[2 * word];
    case board::IspOp::ReadFlashHigh: return m_flash[2 * word + 1];
    case board::IspOp::ReadFuseLow: return m_fuseLow;
    case board::IspOp::ReadFuseExt: return m_fuseExt;
    case board::IspOp::ReadFuseHigh: return m_fuseHigh;
    case board::IspOp::ReadLock: return m_lock;
    // Read before IspExecute lowers the count at the end of the same poll: a count of 2 gives
    // busy, busy, then 0.
    case board::IspOp::PollBusy: return m_busyPolls != 0 ? board::kIspBusyBit : 0x00;
    default: return previous;
  }
}

void SimMcu::IspExecute() {
  if (!m_progEnabled) return;
  const board::IspInstruction* decoded = board::DecodeIsp(m_isp[0], m_isp[1]);
  if (decoded == nullptr) return;
  const std::uint8_t value = m_isp[3];
  const std::size_t word = ((static_cast<std::size_t>(m_isp[1]) << 8) | m_isp[2]) % (McuSettings::kFlashBytes / 2);
  // Must come ahead of the busy check, or the count could not fall and the chip would stay busy
  // until the next reset.
  if (decoded->op == board::IspOp::PollBusy) {
    if (m_busyPolls > 0) --m_busyPolls;
    return;
  }
  if (m_busyPolls != 0) return;  // a busy chip ignores instructions
  switch (decoded->op) {
    case board::IspOp::LoadPageLow:
    case board::IspOp::LoadPageHigh: {
      // Just the position within the page matters here. From 0xFFFF, loading low 0x34 gives
      // 0xFF34, and then high 0x12 gives 0x1234.
      std::uint16_t& w = m_pageBuffer[word % m_pageBuffer.size()];
      w = decoded->op == board::IspOp::LoadPageLow ? static_cast<std::uint16_t>((w & 0xFF00) | value)
                                                   : static_cast<std::uint16_t>((w & 0x00FF) | (value << 8));
      break;
    }
    case board::IspOp::WritePage: {
      // Programming only clears bits; setting them again takes an erase.
      const std::size_t first = word - word % m_pageBuffer.size();
      // Words not loaded are still 0xFFFF and leave the flash as it was; 0xF0 programmed with 0x3C
      // becomes 0x30. The refill afterwards keeps this data out of the next page.
      for (std::size_t i = 0; i < m_pageBuffer.size(); ++i) {
        m_flash[2 * (first + i)] &= static_cast<std::uint8_t>(m_pageBuffer[i]);
        m_flash[2 * (first + i) + 1] &= static_cast<std::uint8_t>(m_pageBuffer[i] >> 8);
      }
      m_pageBuffer.fill(0xFFFF);
      StartBusy(m_settings.pageBusyPolls);
      break;
    }
    case board::IspOp::ChipErase:
      std::fill(m_flash.begin(), m_flash.end(), 0xFF);
      // The erase also resets the lock byte, but leaves the fuses and the page buffer.
      m_lock = 0xFF;
      StartBusy(m_settings.eraseBusyPolls);
      break;
    case board::IspOp::WriteFuseLow:
    case board::IspOp::WriteFuseHigh:
    case board::IspOp::WriteFuseExt:
      (decoded->op == board::IspOp::WriteFuseLow    ? m_fuseLow
       : decoded->op == board::IspOp::WriteFuseHigh ? m_fuseHigh
                                                    : m_fuseExt) = value;
      StartBusy(m_settings.fuseBusyPolls);
      break;
    default:
      break;
  }
}

// Runs the command once its data is in and prepares the reply bytes.
void SimMcu::Execute() {
  // The effect is immediate; polling delays just the answer the host sees.
  m_phase = Phase::Poll;
  m_polls = 0;
  switch (m_code) {
    case board::kSetBoardLeds:
      m_ledCode = m_data[0];
      break;
    case board::kUnlock:
      m_unlocked = true;
      break;
    case board::kGetMezStatus:
      m_reply[0] = m_settings.mezPresence;
      break;
    case board::kSetChannelVolume:
      // A channel out of range changes nothing, yet the command is answered as usual.
      if (m_data[0] < m_attenuation.size()) m_attenuation[m_data[0]] = m_data[1];
      break;
    case board::kGetVersion:
      m_reply = m_settings.version;
      break;
    case board::kTestA1:
      m_reply[0] = m_settings.testA1;
      break;
    default:
      break;
  }
}

}  // namespace vexlo::sim
