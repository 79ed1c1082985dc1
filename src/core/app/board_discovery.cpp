// Start-up: open the SDK, count boards and devices, calibrate the link, set
// up every device's lines and greet its MCU. Teardown releases the SDK.

#include "core/app/control_panel.h"
#include "core/app/panel_texts.h"
#include "core/board/wiring.h"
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
    m_fields.boardSelector.push_back(StrFormat(text::kBoardEntryFmt, i));
  }
  m_fields.boardIndex = 0;
  m_fields.info = StrFormat(text::kOpenedFmt, m_boardCount, m_deviceCount);

  for (std::int32_t d = 0; d < m_deviceCount; ++d) {
    const sdk::TwHandle gpio =
        m_sdk.TwGPIOOpen(m_sdk.TwGetDeviceHandle(static_cast<std::uint32_t>(d)));
    m_link.gpioHandle = gpio;
    SetupDeviceLines();

    // Greetings: unlock, then version.
    if (McuTransaction(m_link, gpio, UNLCK89_CMD, nullptr, nullptr) != 0) m_fields.unlock89 = 1;
    if (McuTransaction(m_link, gpio, GET_VERSION, nullptr, m_replyBuf.data()) != 0) {
      m_fields.versionText = StrFormat(text::kVersionFmt, m_replyBuf[0], m_replyBuf[1]);
    }

    m_sdk.TwGPIOClose(gpio);
  }
  // Reports the last device's version greeting only.
  m_fields.info += m_link.linkOk != 0 ? text::kGpioInited : text::kGpioInitError;
}

// The board's fixed line set-up of every device. Failures are not reported.
void ControlPanel::SetupDeviceLines() {
  for (const board::LineSetupStep& step : board::kStartupLineSetup) {
    if (step.op == board::LineOp::SetBits) {
      m_link.lineValue = step.value;
      m_sdk.TwGPIOSetBits(m_link.gpioHandle, step.first, step.width, &m_link.lineValue);
    } else {
      m_sdk.TwGPIOEnableOutput(m_link.gpioHandle, step.first, step.width, step.value);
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
