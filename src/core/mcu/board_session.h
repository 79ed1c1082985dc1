#pragma once
// What a window working on one board borrows from the main panel: the SDK,
// the serial link with its timing, and the lock that keeps the board
// selector still while the window is open.

#include "core/mcu/link.h"
#include "core/sdk/capture_sdk.h"

namespace vexlo::mcu {

class BoardSession {
 public:
  virtual sdk::CaptureSdk& Sdk() = 0;
  virtual LinkContext& Link() = 0;
  // Counted: the selector stays locked until every lock is released.
  virtual void LockBoardSelector() = 0;
  virtual void UnlockBoardSelector() = 0;

 protected:
  ~BoardSession() = default;
};

}  // namespace vexlo::mcu
