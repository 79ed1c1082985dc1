#pragma once
// Audio channels of the simulated board: their parameters, the packet
// generator, and the capture threads that hand packets to the registered
// stream callback.
//
// Each running capture has a thread of its own. Stopping one never waits for
// it: its thread may be blocked inside the callback waiting for the very
// thread that stops it. A stopped thread finishes by itself and is joined
// later, only once it has finished, or in the destructor.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sdk/capture_sdk.h"
#include "sdk/sim_settings.h"

namespace vexlo::sim {

// Sampling parameters of one channel, as TwGetAudioPara / TwSetAudioPara
// see them.
struct AudioParams {
  std::uint32_t sampleRate = 48000;  // Hz
  std::uint32_t bits = 16;           // 8 (unsigned) or 16 (signed, little-endian)
  std::uint32_t mono = 1;            // 0 = two interleaved copies of the signal
  std::uint32_t volume = 8;          // gain volume / 8: 8 passes the signal as it is
  std::uint32_t packetLength = 4096; // bytes

  std::uint32_t FrameBytes() const { return (bits / 8) * (mono != 0 ? 1 : 2); }
  std::uint64_t ByteRate() const { return static_cast<std::uint64_t>(sampleRate) * FrameBytes(); }
};

// Reads one parameter by its SDK identifier; false for an unknown one.
bool GetAudioParam(const AudioParams& params, std::uint32_t id, std::uint32_t& value);
// Sets one parameter; false, changing nothing, for an unknown identifier or
// a value the device does not take: rate 8000 to 96000 Hz, 8 or 16 bits, mono
// 0 or 1, volume 0 to 15, packet length 1 to 8192 bytes.
bool SetAudioParam(AudioParams& params, std::uint32_t id, std::uint32_t value);

// The bytes of packet `packetIndex` of a channel: out.size() bytes of the
// channel's stream from byte packetIndex * params.packetLength on. A pure
// function of its arguments, so a recording can be compared with it; a span
// longer than a packet runs on into the next one, seamlessly.
void GeneratePacket(const ChannelSettings& channel, const AudioParams& params,
                    std::uint64_t packetIndex, std::span<std::uint8_t> out);

// What the stream settings make of packet `packetIndex`.
struct PacketShape {
  bool delivered = true;
  std::uint32_t length = 0;
};
PacketShape ShapePacket(const StreamSettings& stream, std::uint32_t packetLength,
                        std::uint64_t packetIndex);

// Counter ticks from the start of a capture to the end of packet
// `packetIndex`, clock drift included, jitter not: the offset of its stamp.
std::int64_t PacketEndTicks(const StreamSettings& stream, const AudioParams& params,
                            std::uint64_t packetIndex, std::int64_t frequency);

// Writes a device detail record (sdk::kDeviceDetailSize bytes).
void WriteDeviceDetail(const DeviceSettings& device, std::uint32_t deviceIndex, std::uint8_t* detail);

// The audio side of the SDK for the board's channels (those of device 0).
// Every operation may be called from any thread, the callback's included.
class SimAudio {
 public:
  explicit SimAudio(const BoardSettings& settings);
  // Stops every capture and waits for all capture threads. Nobody may be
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
  // channel already captures. Stop fails when it does not capture.
  sdk::TwFlag Start(sdk::TwHandle channel);
  sdk::TwFlag Stop(sdk::TwHandle channel);

  // Capture threads not joined yet, running or finishing.
  std::size_t ThreadCount() const;

 private:
  struct Stream;
  struct Channel {
    ChannelSettings settings;
    AudioParams params;
    bool openFails = false;
    Stream* capture = nullptr;  // the running capture, owned by m_streams
  };
  struct Handle {
    sdk::TwHandle handle;
    std::uint32_t channel;
  };

  const Handle* Find(sdk::TwHandle handle) const;
  void StopLocked(Channel& channel);
  void JoinFinishedLocked();
  void Run(Stream& stream);

  StreamSettings m_stream;
  std::int32_t m_channelCount = 0;

  mutable std::mutex m_mutex;  // everything below; never held across a callback
  bool m_open = false;
  std::vector<Channel> m_channels;
  std::vector<Handle> m_handles;
  sdk::TwHandle m_nextHandle = 0xC001;
  std::vector<std::unique_ptr<Stream>> m_streams;  // running and stopped, until joined

  std::mutex m_callbackMutex;  // the registration; held only to copy it
  sdk::TwAudioStreamCallback m_callback = nullptr;
  void* m_context = nullptr;
};

}  // namespace vexlo::sim
