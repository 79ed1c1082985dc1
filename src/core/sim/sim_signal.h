#pragma once
// What a simulated audio channel produces, as pure functions: its sampling
// parameters, the bytes of any packet of its stream, what the fault settings
// make of a packet, and how long a stretch of bytes lasts on the device clock.
// No threads and no state, so a recording can be checked against them.

#include <cstdint>
#include <span>
#include <vector>

#include "core/sdk/capture_sdk.h"
#include "core/sim/sim_settings.h"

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

// A sine a channel picks up from another channel's input.
struct Tone {
  double frequency = 0.0;     // Hz
  double level = 0.0;         // peak, dBFS
  double delaySamples = 0.0;  // as ChannelSettings::delaySamples
};

// Everything a channel's packets are made from, settled when its capture
// starts: its settings, its number, and the tones its crosstalk settings
// resolve to, so that making a packet never looks at another channel.
struct ChannelSignal {
  ChannelSettings settings;     // settings.crosstalk is not read: `crosstalk` is
  std::uint32_t channel = 0;    // seeds the channel's added noise
  std::vector<Tone> crosstalk;
};

// Channel `channel` of the device (a channel its list leaves out has its
// defaults), with its crosstalk sources' tones: each source's frequency and
// delay, at the source's level plus the setting's dB. A source that is no
// channel of the device, the channel itself, or one whose signal is noise or
// silence adds nothing.
ChannelSignal ResolveChannel(const DeviceSettings& device, std::uint32_t channel);

// The bytes of packet `packetIndex` of a capture: out.size() bytes of the
// capture's stream from byte packetIndex * params.packetLength on, where the
// stream's first byte starts device frame `firstFrame` (SampleClock::Lane's
// firstFrame; 0 for the capture that started the device's clock). Frame f
// of the stream is device frame firstFrame + f, and every setting is a
// function of the device frame, so channels of one device sample the same
// instants whenever they started. A pure function of its arguments, so a
// recording can be compared with it; a span longer than a packet runs on
// into the next one, seamlessly.
void GeneratePacket(const ChannelSignal& channel, const AudioParams& params, std::uint64_t firstFrame,
                    std::uint64_t packetIndex, std::span<std::uint8_t> out);
// The same for a channel on its own whose capture started the device's
// clock (first frame 0): its crosstalk settings add nothing here, and its
// added noise is the one channel 0 would get.
void GeneratePacket(const ChannelSettings& channel, const AudioParams& params, std::uint64_t packetIndex,
                    std::span<std::uint8_t> out);

// A 64-bit mixing step: a well-spread value for every input, the same each
// time. Noise samples and the stamps' jitter draw from it.
std::uint64_t SplitMix(std::uint64_t x);

// The jitter of one stamp, in counter ticks of `frequency`, as the stream's
// stampJitterUs and stampJitterShape draw it; `random` is the capture's own
// draw state, stepped once a stamp. 0 without jitter (`random` untouched).
std::int64_t StampJitterTicks(const StreamSettings& stream, std::int64_t frequency, std::uint64_t& random);

// Length of the packets the oversize setting delivers.
inline constexpr std::uint32_t kOversizeBytes = sdk::kMaxPacketBytes + 1;

// What the stream settings make of packet `packetIndex`.
struct PacketShape {
  bool delivered = true;
  std::uint32_t length = 0;
};
PacketShape ShapePacket(const StreamSettings& stream, std::uint32_t packetLength,
                        std::uint64_t packetIndex);

// Counter ticks that `bytes` of audio at `byteRate` take on the device's
// sample clock, clock drift included.
std::int64_t BytesToTicks(const StreamSettings& stream, std::uint64_t bytes, std::uint64_t byteRate,
                          std::int64_t frequency);

// Counter ticks from the start of a capture to the end of packet
// `packetIndex`, clock drift included, jitter not: the offset of its stamp.
std::int64_t PacketEndTicks(const StreamSettings& stream, const AudioParams& params,
                            std::uint64_t packetIndex, std::int64_t frequency);

}  // namespace vexlo::sim
