/*
 * Records several SDK channels at once into one sink of interleaved frames. Start opens and checks
 * the channels, sizes a ring queue and maps each SDK channel to its lane, and only then lets
 * packets in. OnStreamData copies packets into the ring under the mutex; Pump, on the consumer's
 * thread, hands them to the aligner, which writes to the sink. Stop shuts the producers off first,
 * so that its last Pump drains a queue that no longer grows, then finishes the aligner and ends
 * the sink.
 */
#include "core/capture/multi_channel_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "core/util/strfmt.h"

namespace vexlo::capture {

namespace {

// However small the packets, the queue's slots stay within this.
constexpr std::size_t kMaxQueuePackets = 65536;

}  // namespace

MultiChannelCapture::MultiChannelCapture(sdk::CaptureSdk& sdk, handover::PacketHandOver::Waker& waker,
                                         std::int64_t counterFrequency)
    : m_sdk(sdk), m_waker(waker), m_frequency(counterFrequency) {}

MultiChannelCapture::~MultiChannelCapture() { Halt(); }

bool MultiChannelCapture::Fail(std::string error) {
  m_error = std::move(error);
  return false;
}

// The captures stopped and the channels closed, then the port detached: the
// callback never waits for anyone, so the detach returns at once.
void MultiChannelCapture::Halt() {
  for (const sdk::TwHandle h : m_handles) {
    if (m_running) (void)m_sdk.TwStopAudioCapture(h);
    m_sdk.TwChannelClose(h);
  }
  m_handles.clear();
  m_running = false;
  handover::StreamPort::Recording().Detach(*this);
}

bool MultiChannelCapture::Start(const std::vector<std::uint32_t>& channels, FrameSink& sink, double seconds) {
  if (m_aligner != nullptr || m_stopped || !m_handles.empty()) return Fail("the capture has run already");
  if (channels.empty()) return Fail("no channels to capture");
  // The lane table holds one lane per SDK channel: with {2, 2} the second entry would overwrite
  // the first, and lane 0 would never get a packet.
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (std::count(channels.begin(), channels.end(), channels[i]) > 1) {
      return Fail(StrFormat("SDK channel %u is listed twice", channels[i]));
    }
  }
  m_channels = channels;
  std::vector<StreamFormat> formats;
  const auto giveUp = [this](std::string error) {
    Halt();
    return Fail(std::move(error));
  };

  (void)m_sdk.TwGetChannelCount();
  for (const std::uint32_t c : channels) {
    const sdk::TwHandle h = m_sdk.TwChannelOpen(c);
    if (h == 0) return giveUp(StrFormat("SDK channel %u does not open", c));
    m_handles.push_back(h);
    std::uint32_t rate = 0, bits = 0, mono = 0, packet = 0;
    if (m_sdk.TwGetAudioPara(h, sdk::kAudioSampleRate, &rate) == 0 ||
        m_sdk.TwGetAudioPara(h, sdk::kAudioBitsPerSample, &bits) == 0 ||
        m_sdk.TwGetAudioPara(h, sdk::kAudioMono, &mono) == 0 ||
        m_sdk.TwGetAudioPara(h, sdk::kAudioPacketLength, &packet) == 0) {
      return giveUp(StrFormat("SDK channel %u: its parameters cannot be read", c));
    }
    const StreamFormat f{rate, bits, packet, m_frequency};
    if (mono != 1) {
      return giveUp(
          StrFormat("SDK channel %u streams two-sample frames (mono=%u); only mono channels can be recorded", c, mono));
    }
    if (!f.Valid() || packet > sdk::kMaxPacketBytes) {
      return giveUp(
          StrFormat("SDK channel %u: %u Hz, %u bits, %u-byte packets cannot be recorded", c, rate, bits, packet));
    }
    if (!formats.empty() && (rate != formats[0].sampleRate || bits != formats[0].bits)) {
      return giveUp(StrFormat("SDK channel %u runs at %u Hz, %u bits, SDK channel %u at %u Hz, %u bits: all must match",
                              c, rate, bits, channels[0], formats[0].sampleRate, formats[0].bits));
    }
    formats.push_back(f);
  }
  if (m_frequency <= 0) return giveUp("the host has no counter to time the packets");

  m_format = {formats[0].sampleRate, static_cast<std::uint32_t>(channels.size()), formats[0].bits};
  if (!sink.Begin(m_format)) return giveUp(sink.Error());
  m_sink = &sink;
  // The limit in whole frames: 2.5 s at 8000 Hz is 20000. Zero or negative seconds give 0, no
  // limit.
  const std::uint64_t frames =
      seconds > 0 ? static_cast<std::uint64_t>(std::llround(seconds * static_cast<double>(m_format.sampleRate))) : 0;
  m_aligner = std::make_unique<FrameAligner>(formats, sink, frames);

  // The queue: kQueueSeconds of every channel's packets, made once.
  double packetsPerSecond = 0.0;
  // Packet lengths may differ between channels, so a slot takes the longest. Four channels of
  // 16000 bytes a second in 3200-byte packets make 20 packets a second, 200 for ten seconds,
  // raised to the minimum of 256.
  for (const StreamFormat& f : formats) {
    m_slotBytes = std::max<std::size_t>(m_slotBytes, f.packetLength);
    packetsPerSecond += f.ByteRate() / f.packetLength;
  }
  m_capacity = std::clamp(static_cast<std::size_t>(std::ceil(kQueueSeconds * packetsPerSecond)), kMinQueuePackets,
                          kMaxQueuePackets);
  m_slots.assign(m_capacity, Slot{});
  m_bytes.assign(m_capacity * m_slotBytes, 0);
  // One entry up to the highest channel number, the sum widened so that it cannot wrap at 32 bits.
  // Channels {3, 1} give {-1, 1, -1, 0}.
  m_laneOf.assign(*std::max_element(channels.begin(), channels.end()) + std::size_t{1}, -1);
  for (std::size_t i = 0; i < channels.size(); ++i) m_laneOf[channels[i]] = static_cast<std::int32_t>(i);

  // From here on the sink has begun, so a failure must end it too. With m_stopped set, a later
  // Stop() returns early and does not end it twice.
  const auto abandon = [&](std::string error) {
    giveUp(std::move(error));
    (void)sink.End();
    m_stopped = true;
    return false;
  };
  if (m_sdk.TwRegisterAudioStreamCallback(&handover::StreamPort::Callback, &handover::StreamPort::Recording()) == 0) {
    return abandon("the stream callback cannot be registered");
  }
  // OnStreamData reads the lane table and slot sizes without the lock, so they must be complete
  // before this, and must not change while attached.
  handover::StreamPort::Recording().Attach(*this);
  // Set before the first start, so that when a later channel fails, Halt still stops those already
  // started.
  m_running = true;
  for (std::size_t i = 0; i < m_handles.size(); ++i) {
    if (m_sdk.TwStartAudioCapture(m_handles[i]) == 0) {
      return abandon(StrFormat("SDK channel %u does not start", channels[i]));
    }
  }
  return true;
}

std::int32_t MultiChannelCapture::OnStreamData(std::uint32_t channel, const std::uint8_t* data,
                                               std::uint32_t length, std::uint64_t stamp) {
  if (channel >= m_laneOf.size() || m_laneOf[channel] < 0) return 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_count == m_capacity) {
      m_queueDrops.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
    // The first free slot, past the ring's end if need be: with capacity 256, head 250 and 10
    // queued, it is 4.
    const std::size_t index = (m_head + m_count) % m_capacity;
    Slot& s = m_slots[index];
    s.lane = static_cast<std::uint32_t>(m_laneOf[channel]);
    // The true length is kept even when no bytes are, since the aligner is given both.
    s.length = length;
    s.stamp = stamp;
    // A packet longer than any slot brings nothing that is kept.
    s.stored = length <= m_slotBytes && data != nullptr ? length : 0;
    if (s.stored > 0) std::memcpy(m_bytes.data() + index * m_slotBytes, data, s.stored);
    ++m_count;
  }
  m_waker.Wake();
  return 1;
}

bool MultiChannelCapture::Pump() {
  if (m_aligner == nullptr || m_sinkFailed) return false;
  std::size_t head = 0;
  std::size_t count = 0;
  {
    std::lock_guard lock(m_mutex);
    head = m_head;
    count = m_count;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = (head + i) % m_capacity;
    const Slot& s = m_slots[index];
    m_aligner->Add(s.lane, s.stamp, std::span(m_bytes.data() + index * m_slotBytes, s.stored), s.length);
  }
  {
    // Packets may have come in meanwhile, so the batch is subtracted, not the count cleared: 5
    // taken while 2 arrive leaves 2. Releasing before Emit keeps a slow sink from holding slots.
    std::lock_guard lock(m_mutex);
    m_head = (m_head + count) % m_capacity;
    m_count -= count;
  }
  if (!m_aligner->Emit()) {
    m_sinkFailed = true;
    return Fail(m_aligner->Error());
  }
  return true;
}

bool MultiChannelCapture::Stop() {
  // A start that failed after the aligner was made leaves m_sinkFailed false; only m_error tells
  // of it.
  if (m_stopped) return m_aligner != nullptr && !m_sinkFailed && m_error.empty();
  m_stopped = true;
  Halt();
  if (m_aligner == nullptr) return false;
  bool ok = Pump();
  if (ok && !m_aligner->Finish()) {
    m_sinkFailed = true;
    ok = Fail(m_aligner->Error());
  }
  // End() stands first in the condition so that it runs even after a failure; `ok` then keeps the
  // earlier error from being overwritten.
  if (!m_sink->End() && ok) {
    m_sinkFailed = true;
    ok = Fail(m_sink->Error());
  }
  return ok;
}

}  // namespace vexlo::capture
