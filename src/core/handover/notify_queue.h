#pragma once
// Posted notifications from SDK threads to the UI thread: a fixed ring that
// any number of threads post to and one thread takes from, with no lock and
// no allocation. The UI thread is woken only when it may be idle: one wake
// per drain, however many notifications arrive meanwhile.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/handover/packet_handover.h"

namespace vexlo::handover {

class NotifyQueue {
 public:
  static constexpr std::size_t kCapacity = 4096;  // a power of two

  explicit NotifyQueue(PacketHandOver::Waker& waker);

  // Any thread. False, posting nothing, when the ring is full.
  bool Post(std::uint32_t channel, std::uint32_t length);

  // UI thread, once woken: hands the waiting notifications to `handle`, in
  // the order they were posted. At most one ring's worth per call, so that
  // posters faster than the handler cannot hold the UI thread for ever;
  // what is left wakes the UI thread again.
  template <typename Handle>
  void Drain(Handle handle) {
    m_wakePending.store(false);
    std::uint32_t channel = 0;
    std::uint32_t length = 0;
    std::size_t taken = 0;
    while (taken < kCapacity && Take(channel, length)) {
      handle(channel, length);
      ++taken;
    }
    if (taken == kCapacity && !m_wakePending.exchange(true)) m_waker.Wake();
  }

  // UI thread: drops whatever waits.
  void Clear();

 private:
  bool Take(std::uint32_t& channel, std::uint32_t& length);

  struct Cell {
    std::atomic<std::size_t> sequence;
    std::uint32_t channel;
    std::uint32_t length;
  };
  PacketHandOver::Waker& m_waker;
  std::array<Cell, kCapacity> m_cells;
  alignas(64) std::atomic<std::size_t> m_postPos{0};
  alignas(64) std::size_t m_takePos = 0;
  alignas(64) std::atomic<bool> m_wakePending{false};
};

}  // namespace vexlo::handover
