/*
 * Runs the panel's device operations, each as a short session: read the controls, open the
 * selected device's GPIO block, act, set the info text, close the block and write the controls
 * back. Framed and LineOperation hold the shared part of that sequence, while handlers with extra
 * steps spell it out. The handlers share one link context and one pair of buffers, so request
 * bytes must be in place before a transaction and reply bytes read before the next. The
 * sub-dialogs get a device handle instead, and no block is opened for them here.
 */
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
  m_link.gpioHandle =
      m_sdk.TwGPIOOpen(m_sdk.TwGetDeviceHandle(static_cast<std::uint32_t>(m_fields.boardIndex)));
  m_blockOpen = m_link.gpioHandle != 0;
}

// The flag makes a second call do nothing, so teardown can call this whether or not a block is
// open.
void ControlPanel::CloseBlock() {
  if (m_blockOpen) m_sdk.TwGPIOClose(m_link.gpioHandle);
  m_blockOpen = false;
}

// The caller has already read the controls and filled m_requestBuf where the command needs data.
// report() runs before TraceDump because it replaces the info text that the trace then follows,
// and before WriteFields so that its changes reach the view.
template <typename Report>
bool ControlPanel::Framed(std::uint32_t code, Report report) {
  OpenSelectedBlock();
  TraceStart(m_link);
  const bool ok =
      McuTransaction(m_link, m_link.gpioHandle, code, m_requestBuf.data(), m_replyBuf.data()) != 0;
  report(ok);
  TraceDump(m_link, m_fields.info);
  CloseBlock();
  m_view.WriteFields();
  return ok;
}

template <typename Operation>
bool ControlPanel::LineOperation(Operation operation, const char* okText, const char* errorText) {
  m_view.ReadFields();
  OpenSelectedBlock();
  const bool ok = operation(m_link, m_link.gpioHandle) != 0;
  m_fields.info = ok ? okText : errorText;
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
  m_fields.info = ok ? StrFormat(text::kAckOkFmt, m_link.lineValue) : text::kAckError;
  CloseBlock();
  m_view.WriteFields();
  return ok;
}

bool ControlPanel::OnSetBrdMzn() {
  m_view.ReadFields();
  const std::uint8_t led = LedCode(m_fields.ledGreen, m_fields.ledRed);
  m_requestBuf[0] = led;
  return Framed(SET_BOARD_LEDS, [&](bool ok) {
    m_fields.info = StrFormat(ok ? text::kLedsOkFmt : text::kLedsErrorFmt, led);
  });
}

bool ControlPanel::OnGetMezSt() {
  m_view.ReadFields();
  return Framed(GET_MEZ_STATUS, [&](bool ok) {
    m_fields.info = ok ? StrFormat(text::kMezOkFmt, m_replyBuf[0]) : text::kMezError;
    m_fields.mezPresent = m_replyBuf[0] == 1 ? 1 : 0;  // on failure too
  });
}

bool ControlPanel::OnTestA1() {
  m_view.ReadFields();
  return Framed(TEST_A1, [&](bool ok) {
    m_fields.info = ok ? StrFormat(text::kTestA1OkFmt, m_replyBuf[0]) : text::kTestA1Error;
  });
}

bool ControlPanel::OnUnLock89() {
  m_view.ReadFields();
  return Framed(UNLCK89_CMD, [&](bool ok) {
    m_fields.info = ok ? text::kUnlockOk : text::kUnlockError;
    if (ok) m_fields.unlock89 = 1;
  });
}

bool ControlPanel::OnGetVer() {
  m_view.ReadFields();
  return Framed(GET_VERSION, [&](bool ok) {
    m_fields.info = ok ? text::kVersionOk : text::kVersionError;
    m_fields.versionText = ok ? StrFormat(text::kVersionFmt, m_replyBuf[0], m_replyBuf[1]) : "";
  });
}

bool ControlPanel::OnSetAttSC() {
  m_view.ReadFields();
  // Limited before the cast to a byte, which would wrap a large value: 300 would become 44. Framed
  // then writes the lowered value back to the panel.
  if (m_fields.attValue > kMaxAttenuation) m_fields.attValue = kMaxAttenuation;
  m_requestBuf[0] = static_cast<std::uint8_t>(m_fields.attChannel);
  m_requestBuf[1] = static_cast<std::uint8_t>(m_fields.attValue);
  return Framed(SET_SINGLE_CHANNEL_VOLUME, [&](bool ok) {
    m_fields.info = ok ? text::kVolumeOk : text::kVolumeError;
  });
}

bool ControlPanel::OnSendCmd() {
  m_view.ReadFields();
  OpenSelectedBlock();
  const auto cmd = ParseHexField(m_fields.cmdText);
  const auto data = ParseHexField(m_fields.dataText);
  bool ok = false;
  // Both fields must parse before anything is sent; otherwise the typed text is left as it was.
  if (!cmd || !data) {
    m_fields.info = text::kSendBadParams;
  } else {
    m_requestBuf[0] = static_cast<std::uint8_t>(*data);
    TraceStart(m_link);
    ok = McuTransaction(m_link, m_link.gpioHandle, *cmd, m_requestBuf.data(), m_replyBuf.data()) != 0;
    m_fields.info = ok ? StrFormat(text::kSendOkFmt, *cmd, *data) : text::kSendError;
    TraceDump(m_link, m_fields.info);
    // Only the low byte is shown: a parsed data value of 0x1A5 becomes A5, the same byte the
    // request carried.
    m_fields.cmdText = StrFormat("%02X", *cmd & 0xFF);
    m_fields.dataText = StrFormat("%02X", *data & 0xFF);
  }
  CloseBlock();
  m_view.WriteFields();
  return ok;
}

bool ControlPanel::OnSpiStart() {
  m_view.ReadFields();
  OpenSelectedBlock();
  m_fields.info.clear();
  m_view.WriteFields();  // the info box stays blank while the test runs
  m_fields.info = LinkLoopTest(m_link, m_link.gpioHandle, m_fields.packetLen, m_requestBuf.data(),
                               m_replyBuf.data());
  // The test returns its text, so success is read from the link state it leaves behind.
  const bool ok = m_link.linkOk != 0;
  CloseBlock();
  m_view.WriteFields();
  return ok;
}

void ControlPanel::OnAudio() {
  m_view.ReadFields();
  m_view.RunAudioDialog(m_sdk.TwGetDeviceHandle(static_cast<std::uint32_t>(m_fields.boardIndex)));
}

void ControlPanel::OnProgMcu() {
  m_view.ReadFields();
  m_view.RunProgrammerDialog(m_sdk.TwGetDeviceHandle(static_cast<std::uint32_t>(m_fields.boardIndex)),
                             m_fields.boardIndex);
}

void ControlPanel::LockBoardSelector() {
  // Locks nest: two of them take the count from 0 to 1 to 2, and only the first disables the
  // selector.
  if (m_boardLockCount++ == 0) m_view.SetBoardSelectorEnabled(false);
}

void ControlPanel::UnlockBoardSelector() {
  // Going from 2 to 1 to 0, only the last unlock enables the selector, so each call must match an
  // earlier lock.
  if (--m_boardLockCount == 0) m_view.SetBoardSelectorEnabled(true);
}

}  // namespace vexlo::app
