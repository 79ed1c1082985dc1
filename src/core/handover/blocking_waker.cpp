/*
 * Holds a wake in a mutex-guarded flag, so one that comes before WaitFor still counts, and several
 * merge into one.
 */
#include "core/handover/blocking_waker.h"

namespace vexlo::handover {

void BlockingWaker::Wake() {
  {
    std::lock_guard lock(m_mutex);
    m_woken = true;
  }
  m_cv.notify_one();
}

bool BlockingWaker::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  const bool woken = m_cv.wait_for(lock, timeout, [this] { return m_woken; });
  m_woken = false;
  return woken;
}

}  // namespace vexlo::handover
