#pragma once
// Audio channels of the simulated board: their parameters and handles, and
// the captures that hand packets to the registered stream callback.
//
// The SDK numbers the channels of all devices one after another (device 0's
// first). Every started channel runs on its device's sample clock
// (sim_sample_clock.h); the devices' clocks run side by side. The packets are delivered by a small pool of
// threads, as many as there are captures. One of them delivers the packets
// that are due, one after another, so one thread serves every channel without
// a thread switch per packet; when a callback keeps its thread waiting for a
// millisecond (a synchronous hand-over to a busy window), a free one takes
// over the other channels, within their one-packet allowance.
//
// Stopping a capture never waits for a thread: it may be blocked inside the
// callback waiting for the very thread that stops it. A thread with nothing
// left to do finishes by itself and is joined later, only once it has
// finished, or in the destructor.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/sdk/capture_sdk.h"
#include "core/sim/sim_sample_clock.h"
#include "core/sim/sim_settings.h"
#include "core/sim/sim_signal.h"

namespace vexlo::sim {

// Writes a device detail record (sdk::kDeviceDetailSize bytes).
void WriteDeviceDetail(const DeviceSettings& device, std::uint32_t deviceIndex, std::uint8_t* detail);

// The audio side of the SDK for every device's channels.
// Every operation may be called from any thread, the callback's included.
class SimAudio {
 public:
  explicit SimAudio(const BoardSettings& settings);
  // Stops every capture and waits for all delivering threads. Nobody may be
  // holding a callback waiting for the destroying thread by now.
  ~SimAudio();
  SimAudio(const SimAudio&) = delete;
  SimAudio& operator=(const SimAudio&) = delete;

  // The SDK was opened / closed. Closing stops all captures and forgets
  // every channel handle; parameters are kept, as a powered device keeps them.
  void Open();
  void Close();

  std::int32_t ChannelCount() const;
  sdk::TwHandle ChannelOpen(std::uint32_t index);
  // Stops a capture started through this handle.
  void ChannelClose(sdk::TwHandle channel);
  sdk::TwFlag ChannelDetail(sdk::TwHandle channel, std::uint8_t* detail) const;
  sdk::TwFlag GetParam(sdk::TwHandle channel, std::uint32_t id, std::uint32_t* value) const;
  sdk::TwFlag SetParam(sdk::TwHandle channel, std::uint32_t id, std::uint32_t value);
  sdk::TwFlag RegisterCallback(sdk::TwAudioStreamCallback callback, void* context);
  // Start takes the channel's parameters as they are now; it fails when the
  // channel already captures. Stop ends only a capture that this handle
  // started, and fails for any other.
  sdk::TwFlag Start(sdk::TwHandle channel);
  sdk::TwFlag Stop(sdk::TwHandle channel);

  // Delivering threads not joined yet, working or finishing.
  std::size_t ThreadCount() const;
  bool Capturing(std::uint32_t index) const;

 private:
  struct Capture;
  struct Worker;
  struct Channel {
    std::size_t device = 0;
    std::int32_t deviceChannels = 0;  // the channel count of its device
    ChannelSignal signal;  // resolved once: the settings never change
    AudioParams params;
    bool openFails = false;
    std::vector<std::uint32_t> refusedRates;
    Capture* capture = nullptr;  // the running capture, owned by m_captures
  };
  struct Handle {
    sdk::TwHandle handle;
    std::uint32_t channel;
  };

  const Handle* Find(sdk::TwHandle handle) const;
  void StopLocked(Channel& channel);
  void ScheduleChangedLocked();
  SampleClock::WallClock::time_point ReadyLocked(const Capture& next) const;
  void CallForHelpLocked();
  void JoinFinishedLocked();
  std::size_t WorkersNeededLocked() const { return m_running + m_stoppedInDelivery; }
  Capture* NextLocked() const;
  void Work(Worker& me);
  void DeliverLocked(std::unique_lock<std::mutex>& lock, Worker& me, Capture& capture,
                     SampleClock::WallClock::time_point now);

  StreamSettings m_stream;
  std::int64_t m_frequency;
  std::int32_t m_channelCount = 0;  // as the SDK reports it

  mutable std::mutex m_mutex;  // everything below; never held across a callback
  bool m_open = false;
  bool m_shutdown = false;
  std::vector<Channel> m_channels;
  std::vector<Handle> m_handles;
  sdk::TwHandle m_nextHandle = 0xC001;
  sdk::TwAudioStreamCallback m_callback = nullptr;
  void* m_context = nullptr;

  std::vector<SampleClock> m_clocks;  // one a device
  std::vector<std::unique_ptr<Capture>> m_captures;  // running, and stopped ones still delivering
  std::size_t m_running = 0;
  std::size_t m_stoppedInDelivery = 0;

  // The pool. One free worker at a time, the leader, waits until the next
  // packet may be taken; the others wait until called.
  static constexpr auto kTakeOverAfter = std::chrono::milliseconds(1);
  std::vector<std::unique_ptr<Worker>> m_workers;  // until joined
  std::size_t m_liveWorkers = 0;                   // not finishing
  std::size_t m_waitingWorkers = 0;
  std::size_t m_wakesPending = 0;
  bool m_leader = false;
  SampleClock::WallClock::time_point m_leaderDeadline{};
  std::condition_variable m_leaderWake;
  std::condition_variable m_workerWake;
};

}  // namespace vexlo::sim
