#pragma once
// A hand-over waker for a front end without an event loop of its own (the
// CLI, tests): the SDK thread's Wake() rouses the thread waiting in WaitFor(),
// which then delivers the packet.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/handover/packet_handover.h"

namespace vexlo::handover {

class BlockingWaker final : public PacketHandOver::Waker {
 public:
  void Wake() override;
  // Waits until woken or until `timeout` has passed; whether it was woken.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_woken = false;
};

}  // namespace vexlo::handover
