#include "sdk/sim_mcu.h"

namespace vexlo::sim {

namespace {

// The firmware's command set: code, data bytes it takes, reply bytes it gives.
struct Command {
  std::uint8_t code;
  int data;
  int reply;
};
constexpr Command kCommands[] = {
    {0x01, 1, 0},  // board LEDs
    {0x02, 0, 0},  // unlock
    {0x03, 0, 1},  // mezzanine status
    {0x05, 2, 0},  // one channel's attenuation
    {0x06, 0, 2},  // version
    {0xA1, 0, 1},  // test byte
};

constexpr std::uint8_t kReady = 0xF5;
constexpr std::uint8_t kBusy = 0x00;

const Command* Find(std::uint8_t code) {
  for (const Command& c : kCommands) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

}  // namespace

SimMcu::SimMcu(const McuSettings& settings) : m_settings(settings) { Restart(); }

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
  m_sck = sck;
  m_mosi = mosi;
  m_cs = cs;
  m_reset = reset;

  if (!reset) {
    m_miso = true;  // in reset the pin is released and the pull-up wins
    return;
  }
  if (resetRise) {
    Restart();
    m_miso = true;
  }
  if (cs) {
    m_phase = Phase::Loopback;
    return;
  }
  if (csFall) {
    m_phase = Phase::Code;
    m_bits = 0;
    m_rxShift = 0;
    m_tx = m_lastRx;
    Present();
  }
  if (sckRise) {
    m_rxShift = static_cast<std::uint8_t>((m_rxShift << 1) | (mosi ? 1 : 0));
    if (++m_bits == 8) {
      m_bits = 0;
      ByteReceived(m_rxShift);
      m_rxShift = 0;
    }
  }
  if (sckFall) Present();
}

void SimMcu::Present() { m_miso = ((m_tx >> (7 - m_bits)) & 1) != 0; }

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
      const Command* c = Find(rx);
      if (c == nullptr) {
        m_phase = Phase::Loopback;  // unknown code: the firmware ignores the frame
        break;
      }
      m_code = rx;
      m_dataCount = c->data;
      m_replyCount = c->reply;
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
      ++m_commandsDone;
      m_phase = Phase::Loopback;
      break;
    case Phase::Loopback:
      break;
  }
  m_tx = next;
}

// Runs the command once its data is in and prepares the reply bytes.
void SimMcu::Execute() {
  m_phase = Phase::Poll;
  m_polls = 0;
  switch (m_code) {
    case 0x01:
      m_ledCode = m_data[0];
      break;
    case 0x02:
      m_unlocked = true;
      break;
    case 0x03:
      m_reply[0] = m_settings.mezPresence;
      break;
    case 0x05:
      if (m_data[0] < m_attenuation.size()) m_attenuation[m_data[0]] = m_data[1];
      break;
    case 0x06:
      m_reply = m_settings.version;
      break;
    case 0xA1:
      m_reply[0] = m_settings.testA1;
      break;
    default:
      break;
  }
}

}  // namespace vexlo::sim
