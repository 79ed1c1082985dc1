#pragma once
// An aligned capture of a set of channels of one device: started as the
// all-channel test starts its channels, on a stream port of its own, with
// the parameters the channels have. The SDK's threads only copy each packet
// into a bounded queue (a packet that finds no room is counted and dropped,
// and shows as lost audio in its channel's timeline); the consumer's thread
// takes them from there, lines the channels up (FrameAligner) and writes
// interleaved frames to a sink.
//
// Use, on one thread (the consumer's):
//   MultiChannelCapture capture(sdk, waker, counterFrequency);
//   if (!capture.Start({0, 1, 2}, sink, seconds)) ... capture.Error();
//   while (!capture.Done()) { wait for the waker; if (!capture.Pump()) break; }
//   capture.Stop();  // the rest written, the sink ended
//   capture.Aligner().ClockPpm(), .Gaps(), .Timeline(i) ...

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/capture/frame_aligner.h"
#include "core/capture/frame_sink.h"
#include "core/handover/packet_handover.h"
#include "core/handover/stream_port.h"
#include "core/sdk/capture_sdk.h"

namespace vexlo::capture {

class MultiChannelCapture final : public handover::StreamSink {
 public:
  // The queue holds this much audio of every channel, and never fewer than
  // kMinQueuePackets packets.
  static constexpr double kQueueSeconds = 10.0;
  static constexpr std::size_t kMinQueuePackets = 256;

  // waker: woken on an SDK thread for every packet queued, so the consumer
  // calls Pump() soon. counterFrequency: ticks a second of the stamps.
  MultiChannelCapture(sdk::CaptureSdk& sdk, handover::PacketHandOver::Waker& waker, std::int64_t counterFrequency);
  // Whatever the state: stopped, and no packet reaches the capture after.
  // The sink is not ended here (it may be gone already): Stop() ends it.
  ~MultiChannelCapture() override;
  MultiChannelCapture(const MultiChannelCapture&) = delete;
  MultiChannelCapture& operator=(const MultiChannelCapture&) = delete;

  // Opens the SDK channels `channels` (each once; their order is the frames'
  // order), reads their parameters (every one mono, all of one rate and
  // width, 8 or 16 bits), begins the sink and starts the captures.
  // `seconds`: audio to write, 0 for no limit. False, with Error() saying
  // why and nothing left running, when any step fails. Once only.
  bool Start(const std::vector<std::uint32_t>& channels, FrameSink& sink, double seconds = 0.0);
  // Consumer thread: aligns what the queue holds and writes the frames every
  // channel has. False once the sink or the alignment failed (Error() says why).
  bool Pump();
  // Stops the captures; no packet reaches the capture after this returns.
  // Then writes what is left (Pump, FrameAligner::Finish) and ends the sink.
  // False when the sink or the alignment failed at any point. Later calls do nothing.
  bool Stop();

  bool Running() const { return m_running; }
  // The limit's frames are written.
  bool Done() const { return m_aligner != nullptr && m_aligner->Done(); }
  std::string Error() const { return m_error; }
  const FrameFormat& Format() const { return m_format; }
  const std::vector<std::uint32_t>& Channels() const { return m_channels; }
  // The alignment and every channel's timeline; valid after a successful Start.
  const FrameAligner& Aligner() const { return *m_aligner; }
  bool Started() const { return m_aligner != nullptr; }
  std::uint64_t QueueDrops() const { return m_queueDrops.load(std::memory_order_relaxed); }
  std::size_t QueueCapacity() const { return m_capacity; }

  // StreamSink, on the SDK's threads: queues the packet; 0 when it is not
  // one of the capture's channels or finds no room.
  std::int32_t OnStreamData(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                            std::uint64_t stamp) override;

 private:
  struct Slot {
    std::uint32_t lane = 0;
    std::uint32_t length = 0;
    std::uint32_t stored = 0;
    std::uint64_t stamp = 0;
  };

  bool Fail(std::string error);
  void Halt();

  sdk::CaptureSdk& m_sdk;
  handover::PacketHandOver::Waker& m_waker;
  std::int64_t m_frequency;
  std::vector<std::uint32_t> m_channels;
  std::vector<sdk::TwHandle> m_handles;
  FrameSink* m_sink = nullptr;
  FrameFormat m_format;
  std::unique_ptr<FrameAligner> m_aligner;
  std::string m_error;
  bool m_running = false;   // captures started and not yet stopped
  bool m_stopped = false;   // Stop() has run
  bool m_sinkFailed = false;

  // Read by the SDK threads; set before the port is attached.
  std::vector<std::int32_t> m_laneOf;  // lane of each SDK channel, -1 none
  std::size_t m_slotBytes = 0;
  std::size_t m_capacity = 0;

  // The queue: slots [m_head, m_head + m_count) in ring order hold packets.
  // The consumer takes a batch from the front and releases it once handled,
  // without the lock while it works, as producers only write past the end.
  std::mutex m_mutex;
  std::vector<Slot> m_slots;
  std::vector<std::uint8_t> m_bytes;  // m_slotBytes per slot
  std::size_t m_head = 0;
  std::size_t m_count = 0;
  std::atomic<std::uint64_t> m_queueDrops{0};
};

}  // namespace vexlo::capture
