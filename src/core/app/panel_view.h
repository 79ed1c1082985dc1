#pragma once
// What the control panel logic needs from the window that shows it.

#include <cstdint>
#include <string>

#include "core/sdk/capture_sdk.h"

namespace vexlo::app {

class ControlPanelView {
 public:
  virtual ~ControlPanelView() = default;

  // The window's fields into the panel's Fields(), in binding order.
  virtual void ReadFields() = 0;
  // Fields() back into the window's fields, shown at once.
  virtual void WriteFields() = 0;
  // A modal message with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // Ends the dialog as Cancel would, once the current step returns.
  virtual void RequestCancel() = 0;
  virtual void SetBoardSelectorEnabled(bool enabled) = 0;
  // Modal sub-dialogs for the selected device.
  virtual void RunAudioDialog(sdk::TwHandle device) = 0;
  virtual void RunProgrammerDialog(sdk::TwHandle device, std::int32_t boardIndex) = 0;
};

}  // namespace vexlo::app
