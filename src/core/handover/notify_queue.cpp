#include "core/handover/notify_queue.h"

namespace vexlo::handover {

// Each cell's sequence says whose turn it is: equal to a post position, the
// cell is free for that post; one past it, it holds that post's notification
// for the taker.
NotifyQueue::NotifyQueue(PacketHandOver::Waker& waker) : m_waker(waker) {
  for (std::size_t i = 0; i < kCapacity; ++i) m_cells[i].sequence.store(i, std::memory_order_relaxed);
}

bool NotifyQueue::Post(std::uint32_t channel, std::uint32_t length) {
  std::size_t pos = m_postPos.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = m_cells[pos & (kCapacity - 1)];
    const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
    const auto lag = static_cast<std::ptrdiff_t>(sequence - pos);
    if (lag == 0) {
      if (m_postPos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        cell.channel = channel;
        cell.length = length;
        cell.sequence.store(pos + 1, std::memory_order_release);
        break;
      }
    } else if (lag < 0) {
      return false;  // the taker has not freed this cell yet: full
    } else {
      pos = m_postPos.load(std::memory_order_relaxed);
    }
  }
  // Sequentially consistent, against the drain's clear: either this post
  // wakes the UI thread or the drain that follows the clear sees it.
  if (!m_wakePending.exchange(true)) m_waker.Wake();
  return true;
}

bool NotifyQueue::Take(std::uint32_t& channel, std::uint32_t& length) {
  Cell& cell = m_cells[m_takePos & (kCapacity - 1)];
  if (cell.sequence.load(std::memory_order_acquire) != m_takePos + 1) return false;
  channel = cell.channel;
  length = cell.length;
  cell.sequence.store(m_takePos + kCapacity, std::memory_order_release);
  ++m_takePos;
  return true;
}

void NotifyQueue::Clear() {
  std::uint32_t channel = 0;
  std::uint32_t length = 0;
  while (Take(channel, length)) {
  }
}

}  // namespace vexlo::handover
