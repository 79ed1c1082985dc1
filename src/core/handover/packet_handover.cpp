/*
 * Passes one packet at a time between threads: TakeSlot claims the slot, Send posts the packet,
 * wakes the UI thread and blocks until Deliver has run the handler and cleared m_pending. Close
 * ends that wait, and Send then frees the slot and leaves m_inside.
 */
#include "core/handover/packet_handover.h"

#include <thread>

namespace vexlo::handover {

bool PacketHandOver::TakeSlot() {
  m_inside.fetch_add(1, std::memory_order_acq_rel);
  bool expected = false;
  if (m_closed.load(std::memory_order_acquire) ||
      !m_slotTaken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    // A refused caller never reaches Send, so it takes back its own count; otherwise Close would
    // spin for ever.
    m_inside.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  return true;
}

void PacketHandOver::Send(std::uint32_t channel, std::uint32_t length) {
  {
    std::unique_lock lock(m_mutex);
    if (!m_closed.load(std::memory_order_acquire)) {
      m_channel = channel;
      m_length = length;
      m_pending = true;
      // Deliver needs this mutex, so it is released for the wake; the wait's condition then
      // catches a delivery already finished.
      lock.unlock();
      m_waker.Wake();
      lock.lock();
      m_cv.wait(lock, [this] { return !m_pending || m_closed.load(std::memory_order_acquire); });
      m_pending = false;
    }
  }
  m_slotTaken.store(false, std::memory_order_release);
  m_inside.fetch_sub(1, std::memory_order_acq_rel);
}

void PacketHandOver::Deliver() {
  std::uint32_t channel = 0;
  std::uint32_t length = 0;
  {
    std::lock_guard lock(m_mutex);
    if (!m_pending || m_closed.load(std::memory_order_acquire)) return;
    channel = m_channel;
    length = m_length;
  }
  // The SDK thread waits meanwhile, so the slot's contents stay put.
  m_handler.OnStreamPacket(channel, length);
  {
    std::lock_guard lock(m_mutex);
    m_pending = false;
  }
  m_cv.notify_all();
}

void PacketHandOver::Close() {
  {
    std::lock_guard lock(m_mutex);
    m_closed.store(true, std::memory_order_release);
  }
  m_cv.notify_all();
  // Threads still inside only finish their own steps now; none waits for us.
  while (m_inside.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

}  // namespace vexlo::handover
