#pragma once
// Synchronous hand-over of audio packets from an SDK thread to the UI
// thread. The SDK thread takes the one packet slot, fills it, asks the UI
// thread to handle it and waits until it has. Closing never waits for the UI
// thread, so a UI thread that closes (or stops a capture) while an SDK
// thread waits on it cannot deadlock, and after Close() returns no packet
// reaches the handler again.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vexlo::handover {

class PacketHandOver {
 public:
  // The UI side: Wake() is called on an SDK thread and must make the UI
  // thread call Deliver() soon (Qt posts a queued call; the CLI's loop wakes).
  class Waker {
   public:
    virtual ~Waker() = default;
    virtual void Wake() = 0;
  };
  // Runs on the UI thread for each delivered packet.
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void OnStreamPacket(std::uint32_t channel, std::uint32_t length) = 0;
  };

  PacketHandOver(Waker& waker, Handler& handler) : m_waker(waker), m_handler(handler) {}
  ~PacketHandOver() { Close(); }
  PacketHandOver(const PacketHandOver&) = delete;
  PacketHandOver& operator=(const PacketHandOver&) = delete;

  // SDK thread. Takes the packet slot; false (a drop) when it is taken or
  // the hand-over is closed. On true the caller fills the slot and calls
  // Send(), which releases it.
  bool TakeSlot();
  // SDK thread, holding the slot: waits until the UI thread has handled the
  // packet, or until the hand-over is closed.
  void Send(std::uint32_t channel, std::uint32_t length);

  // UI thread: handles the packet waiting, if any.
  void Deliver();
  // UI thread: no packet is taken or handled any more; returns once no SDK
  // thread is inside the hand-over.
  void Close();
  bool Closed() const { return m_closed.load(std::memory_order_acquire); }

 private:
  Waker& m_waker;
  Handler& m_handler;
  std::atomic<bool> m_slotTaken{false};
  std::atomic<bool> m_closed{false};
  std::atomic<int> m_inside{0};  // SDK threads between TakeSlot and the end of Send
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_pending = false;
  std::uint32_t m_channel = 0;
  std::uint32_t m_length = 0;
};

}  // namespace vexlo::handover
