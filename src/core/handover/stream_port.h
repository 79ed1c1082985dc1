#pragma once
// The context a stream callback is registered with. The SDK keeps calling a
// registered callback from its own threads, and a thread that entered it just
// as a window stopped its capture may still be running it after the stop has
// returned. So the context is a port that lives as long as the process; a
// window attaches to it while it is open and detaches before it goes, and a
// packet that arrives with nobody attached is refused.

#include <atomic>
#include <cstdint>

namespace vexlo::handover {

// What a port hands its packets to, on the SDK's threads.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // `data` is valid during the call only. Returns 1 when the packet was taken.
  virtual std::int32_t OnStreamData(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                                    std::uint64_t stamp) = 0;
};

class StreamPort {
 public:
  // The ports of the evaluation window, of the all-channel test and of the
  // aligned multi-channel capture.
  static StreamPort& Evaluation();
  static StreamPort& AllChannels();
  static StreamPort& Recording();

  // The callback to register with the port as its context.
  static std::int32_t Callback(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                               void* context, std::uint32_t stampLow, std::uint32_t stampHigh);

  StreamPort() = default;
  StreamPort(const StreamPort&) = delete;
  StreamPort& operator=(const StreamPort&) = delete;

  // Packets go to `sink` from now on, in place of any other.
  void Attach(StreamSink& sink);
  // When `sink` is attached: no packet reaches it after this returns. Waits
  // for SDK threads still inside it, so the sink must first release any
  // thread it keeps waiting for the caller (PacketHandOver::Close).
  void Detach(StreamSink& sink);
  bool Attached(const StreamSink& sink) const { return m_sink.load() == &sink; }

 private:
  std::int32_t Deliver(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                       std::uint64_t stamp);

  // Sequentially consistent on purpose: a thread that counts itself in and
  // then finds the sink, and a detach that clears the sink and then counts
  // the threads inside, must not both miss each other.
  std::atomic<StreamSink*> m_sink{nullptr};
  std::atomic<int> m_inside{0};
};

}  // namespace vexlo::handover
