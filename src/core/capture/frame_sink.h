#pragma once
// Where an aligned capture's frames go: a sound file as it records, or
// memory, for an analysis that wants a few seconds of every channel.
//
// Frames are interleaved 16-bit samples, one per channel. 8-bit audio comes
// scaled up by 256 ((byte - 128) * 256), so a sample is always a fraction of
// 32768 and a sink needs to know the width only to keep it in a file.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vexlo::capture {

struct FrameFormat {
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bits = 0;  // of the device's samples: 8 or 16
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Before any frame. False when the sink cannot take them (Error() says why).
  virtual bool Begin(const FrameFormat& format) = 0;
  // Whole frames, format.channels samples each. False when they could not be
  // kept (Error() says why); nothing more is written then.
  virtual bool Write(std::span<const std::int16_t> samples) = 0;
  // After the last frame. False when the sink could not be completed.
  virtual bool End() = 0;
  virtual std::string Error() const = 0;
};

// Keeps every channel's samples as fractions of full scale (sample / 32768,
// as the analysis takes them).
class MemoryFrameSink final : public FrameSink {
 public:
  // `reserveFrames`: room made at Begin, so that the frames to come take no
  // allocation while they arrive.
  explicit MemoryFrameSink(std::uint64_t reserveFrames = 0) : m_reserve(reserveFrames) {}

  bool Begin(const FrameFormat& format) override {
    m_format = format;
    m_channels.assign(format.channels, {});
    for (auto& c : m_channels) c.reserve(static_cast<std::size_t>(m_reserve));
    return format.channels > 0;
  }
  bool Write(std::span<const std::int16_t> samples) override {
    const std::size_t n = m_channels.size();
    if (n == 0) return false;
    for (std::size_t i = 0; i + n <= samples.size(); i += n) {
      for (std::size_t c = 0; c < n; ++c) m_channels[c].push_back(samples[i + c] / 32768.0);
    }
    return true;
  }
  bool End() override { return true; }
  std::string Error() const override { return m_channels.empty() ? "no channels" : ""; }

  const FrameFormat& Format() const { return m_format; }
  // Channel `index` in the order the capture lists its channels.
  const std::vector<double>& Channel(std::size_t index) const { return m_channels.at(index); }
  std::size_t Channels() const { return m_channels.size(); }
  std::uint64_t Frames() const { return m_channels.empty() ? 0 : m_channels[0].size(); }

 private:
  std::uint64_t m_reserve;
  FrameFormat m_format;
  std::vector<std::vector<double>> m_channels;
};

}  // namespace vexlo::capture
