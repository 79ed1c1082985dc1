#pragma once
// The main control panel's logic: board discovery at start, one handler per
// button, teardown. The members are the panel's state, shown by the view.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app/panel_view.h"
#include "core/mcu/board_session.h"
#include "core/mcu/link.h"
#include "core/sdk/capture_sdk.h"

namespace vexlo::app {

inline constexpr std::size_t kBufSize = 144;
inline constexpr int kAttChannels = 8;

class ControlPanel final : public mcu::BoardSession {
 public:
  // counterFrequency: ticks per second of the link's counter.
  ControlPanel(sdk::CaptureSdk& sdk, ControlPanelView& view, std::int64_t counterFrequency);

  // Start-up: trace off, discovery, fields refreshed.
  void OnInitDialog();
  void DiscoverBoards();
  // Releases what is held; the view ends the dialog afterwards.
  void OnCancel();

  // Button handlers. Each returns whether its operation succeeded.
  bool OnResetMcu();
  bool OnSetBrdMzn();
  bool OnGetAck();
  bool OnStuckRst0();
  bool OnSpiStart();
  bool OnGetMezSt();
  bool OnTestA1();
  bool OnUnLock89();
  bool OnGetVer();
  bool OnSetAttSC();
  bool OnSendCmd();
  void OnAudio();
  void OnProgMcu();

  // Sub-dialogs hold the board selector while they are open.
  void LockBoardSelector() override;
  void UnlockBoardSelector() override;

  // The panel's state, in binding order where bound to a field.
  std::string m_info;
  std::int32_t m_sdkOpen = 0;
  std::int32_t m_boardCount = 0;
  mcu::LinkContext m_link;
  std::int32_t m_deviceCount = 0;
  std::int32_t m_ledGreen = 0;
  std::int32_t m_ledRed = 0;
  std::vector<std::string> m_boardSelector;
  std::int32_t m_boardIndex = 0;
  std::int32_t m_boardLockCount = 0;
  std::uint32_t m_packetLen = 128;
  std::array<std::uint8_t, kBufSize> requestBuf{};
  std::array<std::uint8_t, kBufSize> replyBuf{};
  std::int32_t m_mezPresent = 0;
  std::string m_versionText;
  std::string m_statusText;
  std::int32_t m_unlock89 = 0;
  std::int32_t m_attChannel = 0;
  std::uint32_t m_attValue = 0;
  std::string m_cmdText;
  std::string m_dataText;

  sdk::CaptureSdk& Sdk() override { return m_sdk; }
  mcu::LinkContext& Link() override { return m_link; }

 private:
  void SetupDeviceLines();
  void OpenSelectedBlock();
  void CloseBlock();
  // Runs one framed command on the selected device with the trace on;
  // report() sets the result text and the command's further effects.
  template <typename Report>
  bool Framed(std::uint32_t code, Report report);
  template <typename Operation>
  bool LineOperation(Operation operation, const char* okText, const char* errorText);

  sdk::CaptureSdk& m_sdk;
  ControlPanelView& m_view;
  std::int64_t m_counterFrequency;
  bool m_blockOpen = false;
};

}  // namespace vexlo::app
