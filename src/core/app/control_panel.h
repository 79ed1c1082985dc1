#pragma once
// The main control panel's logic: board discovery at start, one handler per
// button, teardown. The window binds one struct, Fields(); the SDK's state,
// the link and the selector lock stay with the logic.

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

// The panel's controls, in the order of their binding. The view reads them
// before a button's handler runs and writes them back after it; start-up and
// the handlers set the info text, the labels and the check boxes.
struct ControlPanelFields {
  // The info box: the last operation's result line, then its trace.
  std::string info;
  // The LED combo boxes: positions in text::kLedStates.
  std::int32_t ledGreen = 0;
  std::int32_t ledRed = 0;
  // The board selector's entries, one a device, and the selected one.
  std::vector<std::string> boardSelector;
  std::int32_t boardIndex = 0;
  // The loop test's length in bytes; the test writes it back limited to 2..128.
  std::uint32_t packetLen = 128;
  // The mezzanine box: set when the status read's first reply byte is 1,
  // cleared otherwise, also when the read failed.
  std::int32_t mezPresent = 0;
  // The version label, "v.<major>.<minor>"; a failed version read empties it.
  std::string versionText;
  // The status label; nothing writes it but the user.
  std::string statusText;
  // The unlock box: set once the MCU accepted the unlock command.
  std::int32_t unlock89 = 0;
  // The attenuation's channel (0 to kAttChannels - 1) and value; a value
  // above mcu::kMaxAttenuation is lowered to it when sent.
  std::int32_t attChannel = 0;
  std::uint32_t attValue = 0;
  // The free command's code and data byte as typed, in hex; rewritten as
  // two digits each once both parse.
  std::string cmdText;
  std::string dataText;
};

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

  ControlPanelFields& Fields() { return m_fields; }
  const ControlPanelFields& Fields() const { return m_fields; }
  // Non-zero while the SDK is open: from a successful start-up to teardown.
  std::int32_t SdkOpen() const { return m_sdkOpen; }
  // Devices the SDK reported at start-up; the selector has one entry each.
  std::int32_t DeviceCount() const { return m_deviceCount; }
  // Locks the sub-dialogs hold on the board selector now.
  std::int32_t BoardLockCount() const { return m_boardLockCount; }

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

  ControlPanelFields m_fields;
  std::int32_t m_sdkOpen = 0;
  std::int32_t m_boardCount = 0;   // as the SDK reported it at start-up
  std::int32_t m_deviceCount = 0;
  std::int32_t m_boardLockCount = 0;
  // The link's lines, timing and trace; its block is the current operation's.
  mcu::LinkContext m_link;
  // A framed command's data bytes and its reply, and the loop test's bytes.
  std::array<std::uint8_t, kBufSize> m_requestBuf{};
  std::array<std::uint8_t, kBufSize> m_replyBuf{};

  sdk::CaptureSdk& m_sdk;
  ControlPanelView& m_view;
  std::int64_t m_counterFrequency;
  bool m_blockOpen = false;
};

}  // namespace vexlo::app
