// Start-up: open the SDK, count boards and devices, calibrate the link, set
// up every device's lines and greet its MCU. Teardown releases the SDK.

#include "core/app/control_panel.h"
#include "core/app/panel_texts.h"
#include "core/mcu/mcu_commands.h"
#include "core/util/strfmt.h"

namespace vexlo::app {

using namespace vexlo::mcu;

void ControlPanel::OnInitDialog() {
  m_link.traceOn = 0;  // nothing of discovery is recorded
  DiscoverBoards();
  m_view.WriteFields();
}

void ControlPanel::DiscoverBoards() {
  m_sdkOpen = m_sdk.TwInitSDK();
  if (m_sdkOpen == 0) {
    m_view.ShowMessage(text::kSdkFailed);
    m_view.RequestCancel();
    return;
  }
  m_boardCount = m_sdk.TwGetBoardCount();
  m_deviceCount = m_sdk.TwGetDeviceCount();
  if (m_boardCount < 1 || m_deviceCount < 1) {
    m_sdk.TwUninitSDK();
    m_sdkOpen = 0;
    m_view.WriteFields();
    m_view.ShowMessage(text::kNoBoards);
    m_view.RequestCancel();
    return;
  }

  m_link.ticksPerUs = TicksPerUs(m_counterFrequency);
  for (std::int32_t i = 0; i < m_deviceCount; ++i) {
    m_boardSelector.push_back(StrFormat(text::kBoardEntryFmt, i));
  }
  m_boardIndex = 0;
  m_info = StrFormat(text::kOpenedFmt, m_boardCount, m_deviceCount);

  for (std::int32_t d = 0; d < m_deviceCount; ++d) {
    const sdk::TwHandle gpio =
        m_sdk.TwGPIOOpen(m_sdk.TwGetDeviceHandle(static_cast<std::uint32_t>(d)));
    m_link.gpioHandle = gpio;
    SetupDeviceLines();

    // Unlock greeting.
    m_link.linkOk = 1;
    LinkFrameBegin(m_link, gpio);
    m_link.linkOk &= LinkExchangeByte(m_link, gpio, UNLCK89_CMD);
    m_link.linkOk &= LinkWaitReady(m_link, gpio);
    std::uint8_t echo = 0;
    m_link.linkOk &= LinkExchangeByte(m_link, gpio, 0x00, &echo);
    if (echo != UNLCK89_CMD) m_link.linkOk = 0;
    LinkFrameEnd(m_link, gpio);
    if (m_link.linkOk != 0) m_unlock89 = 1;

    // Version greeting.
    m_link.linkOk = 1;
    LinkFrameBegin(m_link, gpio);
    m_link.linkOk &= LinkExchangeByte(m_link, gpio, GET_VERSION);
    m_link.linkOk &= LinkWaitReady(m_link, gpio);
    m_link.linkOk &= LinkExchangeByte(m_link, gpio, 0x00, &replyBuf[0]);
    m_link.linkOk &= LinkExchangeByte(m_link, gpio, 0x00, &replyBuf[1]);
    m_link.linkOk &= LinkExchangeByte(m_link, gpio, 0x00, &echo);
    if (echo != GET_VERSION) m_link.linkOk = 0;
    LinkFrameEnd(m_link, gpio);
    if (m_link.linkOk != 0) m_versionText = StrFormat(text::kVersionFmt, replyBuf[0], replyBuf[1]);

    m_sdk.TwGPIOClose(gpio);
  }
  // Reports the last device's version greeting only.
  m_info += m_link.linkOk != 0 ? text::kGpioInited : text::kGpioInitError;
}

// The fixed line set-up of every device: each line's value is written
// before its direction is set. Failures are not reported.
void ControlPanel::SetupDeviceLines() {
  struct Step {
    bool setBits;  // else enable output
    std::uint32_t first;
    std::uint32_t width;
    std::uint32_t value;  // level pattern, or 1 output / 0 input
  };
  static constexpr Step kSteps[] = {
      {true, 8, 32, 0},       {false, 8, 32, 1},  // lines 8-39 low outputs
      {true, 4, 4, 0x0A},                         // clock low, 5 high, data low, select high
      {false, GPIO_SCK, 1, 1}, {false, GPIO_MISO, 1, 0}, {false, GPIO_MOSI, 1, 1}, {false, GPIO_CS, 1, 1},
      {true, 41, 2, 0xFF},    {false, 41, 2, 1},  // 41 and reset high: MCU runs
      {true, GPIO_ACK, 1, 0xFF}, {false, GPIO_ACK, 1, 0},
  };
  for (const Step& s : kSteps) {
    if (s.setBits) {
      m_link.lineValue = s.value;
      m_sdk.TwGPIOSetBits(m_link.gpioHandle, s.first, s.width, &m_link.lineValue);
    } else {
      m_sdk.TwGPIOEnableOutput(m_link.gpioHandle, s.first, s.width, s.value);
    }
  }
}

void ControlPanel::OnCancel() {
  if (m_sdkOpen == 0) return;
  CloseBlock();
  m_sdk.TwUninitSDK();
  m_sdkOpen = 0;
}

}  // namespace vexlo::app
