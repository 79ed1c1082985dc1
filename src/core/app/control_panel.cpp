#include "core/app/control_panel.h"

#include "core/app/panel_texts.h"
#include "core/mcu/mcu_commands.h"
#include "core/util/strfmt.h"

namespace vexlo::app {

using namespace vexlo::mcu;

ControlPanel::ControlPanel(sdk::CaptureSdk& sdk, ControlPanelView& view,
                           std::int64_t counterFrequency)
    : m_sdk(sdk), m_view(view), m_counterFrequency(counterFrequency) {
  m_link.sdk = &sdk;
}

void ControlPanel::OpenSelectedBlock() {
  m_link.gpioHandle = m_sdk.TwGPIOOpen(m_sdk.TwGetDeviceHandle(static_cast<std::uint32_t>(m_boardIndex)));
  m_blockOpen = m_link.gpioHandle != 0;
}

void ControlPanel::CloseBlock() {
  if (m_blockOpen) m_sdk.TwGPIOClose(m_link.gpioHandle);
  m_blockOpen = false;
}

template <typename Report>
bool ControlPanel::Framed(std::uint32_t code, Report report) {
  OpenSelectedBlock();
  TraceStart(m_link);
  const bool ok =
      McuTransaction(m_link, m_link.gpioHandle, code, requestBuf.data(), replyBuf.data()) != 0;
  report(ok);
  TraceDump(m_link, m_info);
  CloseBlock();
  m_view.WriteFields();
  return ok;
}

template <typename Operation>
bool ControlPanel::LineOperation(Operation operation, const char* okText, const char* errorText) {
  m_view.ReadFields();
  OpenSelectedBlock();
  const bool ok = operation(m_link, m_link.gpioHandle) != 0;
  m_info = ok ? okText : errorText;
  CloseBlock();
  m_view.WriteFields();
  return ok;
}

bool ControlPanel::OnResetMcu() { return LineOperation(McuReset, text::kResetOk, text::kResetError); }

bool ControlPanel::OnStuckRst0() {
  return LineOperation(McuHoldReset, text::kHoldOk, text::kHoldError);
}

bool ControlPanel::OnGetAck() {
  m_view.ReadFields();
  OpenSelectedBlock();
  const bool ok = McuReadAck(m_link, m_link.gpioHandle) != 0;
  m_info = ok ? StrFormat(text::kAckOkFmt, m_link.lineValue) : text::kAckError;
  CloseBlock();
  m_view.WriteFields();
  return ok;
}

bool ControlPanel::OnSetBrdMzn() {
  m_view.ReadFields();
  const std::uint8_t led = LedCode(m_ledGreen, m_ledRed);
  requestBuf[0] = led;
  return Framed(SET_BOARD_LEDS, [&](bool ok) {
    m_info = StrFormat(ok ? text::kLedsOkFmt : text::kLedsErrorFmt, led);
  });
}

bool ControlPanel::OnGetMezSt() {
  m_view.ReadFields();
  return Framed(GET_MEZ_STATUS, [&](bool ok) {
    m_info = ok ? StrFormat(text::kMezOkFmt, replyBuf[0]) : text::kMezError;
    m_mezPresent = replyBuf[0] == 1 ? 1 : 0;  // on failure too
  });
}

bool ControlPanel::OnTestA1() {
  m_view.ReadFields();
  return Framed(TEST_A1, [&](bool ok) {
    m_info = ok ? StrFormat(text::kTestA1OkFmt, replyBuf[0]) : text::kTestA1Error;
  });
}

bool ControlPanel::OnUnLock89() {
  m_view.ReadFields();
  return Framed(UNLCK89_CMD, [&](bool ok) {
    m_info = ok ? text::kUnlockOk : text::kUnlockError;
    if (ok) m_unlock89 = 1;
  });
}

bool ControlPanel::OnGetVer() {
  m_view.ReadFields();
  return Framed(GET_VERSION, [&](bool ok) {
    m_info = ok ? text::kVersionOk : text::kVersionError;
    m_versionText = ok ? StrFormat(text::kVersionFmt, replyBuf[0], replyBuf[1]) : "";
  });
}

bool ControlPanel::OnSetAttSC() {
  m_view.ReadFields();
  if (m_attValue > kMaxAttenuation) m_attValue = kMaxAttenuation;
  requestBuf[0] = static_cast<std::uint8_t>(m_attChannel);
  requestBuf[1] = static_cast<std::uint8_t>(m_attValue);
  return Framed(SET_SINGLE_CHANNEL_VOLUME, [&](bool ok) {
    m_info = ok ? text::kVolumeOk : text::kVolumeError;
  });
}

bool ControlPanel::OnSendCmd() {
  m_view.ReadFields();
  OpenSelectedBlock();
  const auto cmd = ParseHexField(m_cmdText);
  const auto data = ParseHexField(m_dataText);
  bool ok = false;
  if (!cmd || !data) {
    m_info = text::kSendBadParams;
  } else {
    requestBuf[0] = static_cast<std::uint8_t>(*data);
    TraceStart(m_link);
    ok = McuTransaction(m_link, m_link.gpioHandle, *cmd, requestBuf.data(), replyBuf.data()) != 0;
    m_info = ok ? StrFormat(text::kSendOkFmt, *cmd, *data) : text::kSendError;
    TraceDump(m_link, m_info);
    m_cmdText = StrFormat("%02X", *cmd & 0xFF);
    m_dataText = StrFormat("%02X", *data & 0xFF);
  }
  CloseBlock();
  m_view.WriteFields();
  return ok;
}

bool ControlPanel::OnSpiStart() {
  m_view.ReadFields();
  OpenSelectedBlock();
  m_info.clear();
  m_view.WriteFields();  // the info box stays blank while the test runs
  m_info = LinkLoopTest(m_link, m_link.gpioHandle, m_packetLen, requestBuf.data(), replyBuf.data());
  const bool ok = m_link.linkOk != 0;
  CloseBlock();
  m_view.WriteFields();
  return ok;
}

void ControlPanel::OnAudio() {
  m_view.ReadFields();
  m_view.RunAudioDialog(m_sdk.TwGetDeviceHandle(static_cast<std::uint32_t>(m_boardIndex)));
}

void ControlPanel::OnProgMcu() {
  m_view.ReadFields();
  m_view.RunProgrammerDialog(m_sdk.TwGetDeviceHandle(static_cast<std::uint32_t>(m_boardIndex)),
                             m_boardIndex);
}

void ControlPanel::LockBoardSelector() {
  if (m_boardLockCount++ == 0) m_view.SetBoardSelectorEnabled(false);
}

void ControlPanel::UnlockBoardSelector() {
  if (--m_boardLockCount == 0) m_view.SetBoardSelectorEnabled(true);
}

}  // namespace vexlo::app
