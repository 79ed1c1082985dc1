#include "core/programmer/programmer_panel.h"

namespace vexlo::programmer {

ProgrammerPanel::ProgrammerPanel(mcu::BoardSession& owner, sdk::TwHandle deviceHandle,
                                 std::int32_t deviceIndex, ProgrammerView& view)
    : m_deviceIndex(deviceIndex), m_deviceHandle(deviceHandle), m_owner(owner), m_view(view) {}

// Whatever way the dialog goes, the MCU must not stay in reset.
ProgrammerPanel::~ProgrammerPanel() { Release(); }

bool ProgrammerPanel::OnInitDialog() {
  m_owner.LockBoardSelector();
  m_selectorLocked = true;
  m_gpio = m_owner.Sdk().TwGPIOOpen(m_deviceHandle);
  if (m_gpio == 0) {
    m_view.ShowMessage(kGpioOpenError);
    m_fields.info = kGpioError;
    // m_gpio is 0 here, so Release() just unlocks the selector and does not touch m_isp, which is
    // still null.
    OnCancel();
    return false;
  }
  m_isp = std::make_unique<McuIsp>(m_owner.Link(), m_gpio, m_deviceIndex, *this);
  m_isp->EnterProgMode();
  m_view.WriteFields();
  return true;
}

void ProgrammerPanel::OnCancel() {
  Release();
  m_view.EndDialog();
}

void ProgrammerPanel::Release() {
  if (m_selectorLocked) {
    m_owner.UnlockBoardSelector();
    m_selectorLocked = false;
  }
  if (m_gpio != 0) {
    // Reset first, so that the MCU starts the firmware now in its flash.
    m_isp->ReleaseReset();
    m_owner.Sdk().TwGPIOClose(m_gpio);
    m_gpio = 0;
  }
}

void ProgrammerPanel::EnableFileButtons(bool enabled) {
  m_buttonsEnabled = enabled;
  m_view.SetFileButtonsEnabled(enabled);
}

void ProgrammerPanel::OnFileSelect() {
  // Cleared up front, so a cancelled choice leaves the path empty and the buttons off, even though
  // m_hex may still hold an earlier image.
  m_fields.filePath.clear();
  EnableFileButtons(false);
  const std::optional<std::filesystem::path> chosen = m_view.ChooseHexFile();
  if (chosen && !chosen->empty()) {
    m_fields.filePath = *chosen;
    m_view.WriteFields();
    LoadHex(m_fields.filePath);
  } else {
    m_fields.info = kFileOpenError;
  }
  m_view.WriteFields();
}

HexLoadResult ProgrammerPanel::LoadHex(const std::filesystem::path& file) {
  m_fields.filePath = file;
  EnableFileButtons(false);
  const HexLoadResult result = LoadFile(file, m_hex);
  if (result == HexLoadResult::Loaded) {
    m_fields.info = SummaryText(m_hex);
    if (ProgModeOk()) EnableFileButtons(true);
  } else {
    m_fields.info = OutcomeText(result);
  }
  return result;
}

// Both run only while their buttons are enabled: a file loaded in programming mode.
bool ProgrammerPanel::OnFileCompare() { return m_buttonsEnabled && m_isp->CompareFlash(m_hex) != 0; }

bool ProgrammerPanel::OnProgram() {
  if (!m_buttonsEnabled) return false;
  if (m_hex.byteCount == 0) {
    m_view.ShowMessage(kNothingToProgram);
    return false;
  }
  if (!m_hex.endRecord && !m_view.Confirm(kNoEndRecord)) return false;
  return m_isp->ProgramFlash(m_hex) != 0;
}

}  // namespace vexlo::programmer
