/*
 * Simulates the audio side of a capture board: channels are opened by handle, and each running
 * capture has a thread that makes packets, waits until each is due and passes it to the registered
 * callback. Packet bytes, faults and nominal time are computed from the packet index, so dropped
 * or late packets do not shift the ones after them. m_mutex guards channels, handles and streams,
 * while m_callbackMutex guards the callback alone. Stopping just signals the thread; it is joined
 * by a later call or by the destructor, because the callback may itself call in here.
 */
#include "sdk/sim_audio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <numbers>
#include <thread>

#include "platform/clock.h"

namespace vexlo::sim {

namespace {

constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 96000;
constexpr std::uint32_t kMaxVolume = 15;
// One byte above the largest length SetAudioParam() accepts, so an oversize packet just breaks the
// limit.
constexpr std::uint32_t kOversizeBytes = sdk::kMaxPacketBytes + 1;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// The SplitMix64 step. SignalAt() uses it as a hash of the frame number, Run() as a generator by
// feeding each result back in.
std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The signal at frame n, from -1 to 1. Computed from n alone, never carried
// over from the previous frame, so any packet comes out the same however it
// is cut.
double SignalAt(const SignalSettings& signal, std::uint32_t rate, std::uint64_t n) {
  // The position within the current cycle, as a fraction. At 1000 Hz and rate 48000, frame 60
  // gives 60000 mod 48000 = 12000, so 0.25, the sine's peak.
  const double cycles = std::fmod(signal.frequency * static_cast<double>(n), static_cast<double>(rate)) /
                        static_cast<double>(rate);
  switch (signal.kind) {
    case SignalKind::Sine:
      return std::sin(2.0 * std::numbers::pi * cycles);
    case SignalKind::Square:
      return cycles < 0.5 ? 1.0 : -1.0;
    case SignalKind::Noise:
      // The shift leaves 53 bits, which a double holds exactly; scaling by 2^-52 gives 0 up to
      // just under 2, and the subtraction centres that on 0.
      return static_cast<double>(SplitMix(n) >> 11) * 0x1.0p-52 - 1.0;
    case SignalKind::Silence:
      break;
  }
  return 0.0;
}

// Copies bytes because a detail record is a plain byte pointer that need not be aligned for an
// int32.
void PutInt32(std::uint8_t* at, std::int32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

bool GetAudioParam(const AudioParams& params, std::uint32_t id, std::uint32_t& value) {
  switch (id) {
    case sdk::kAudioSampleRate: value = params.sampleRate; return true;
    case sdk::kAudioBitsPerSample: value = params.bits; return true;
    case sdk::kAudioMono: value = params.mono; return true;
    case sdk::kAudioVolume: value = params.volume; return true;
    case sdk::kAudioPacketLength: value = params.packetLength; return true;
    default: return false;
  }
}

// A refused value or unknown id leaves params as they were. The ranges here keep the divisors and
// buffer sizes derived from them within bounds.
bool SetAudioParam(AudioParams& params, std::uint32_t id, std::uint32_t value) {
  switch (id) {
    case sdk::kAudioSampleRate:
      if (value < kMinRate || value > kMaxRate) return false;
      params.sampleRate = value;
      return true;
    case sdk::kAudioBitsPerSample:
      if (value != 8 && value != 16) return false;
      params.bits = value;
      return true;
    case sdk::kAudioMono:
      if (value > 1) return false;
      params.mono = value;
      return true;
    case sdk::kAudioVolume:
      if (value > kMaxVolume) return false;
      params.volume = value;
      return true;
    case sdk::kAudioPacketLength:
      if (value == 0 || value > sdk::kMaxPacketBytes) return false;
      params.packetLength = value;
      return true;
    default:
      return false;
  }
}

// The start comes from the nominal packetLength, not from out.size(), so a short or oversize
// packet does not move its successors. With 4-byte frames and length 10, packet 1 covers bytes 10
// to 19: it begins in frame 2, whose bytes 8 and 9 are skipped.
void GeneratePacket(const ChannelSettings& channel, const AudioParams& params,
                    std::uint64_t packetIndex, std::span<std::uint8_t> out) {
  const std::uint32_t sampleBytes = params.bits / 8;
  const std::uint32_t frameBytes = params.FrameBytes();
  const double full = params.bits == 8 ? 127.0 : 32767.0;
  // The level is in decibels and volume 8 is unity gain. Level -20 at volume 8 in 16 bits gives
  // 32767 * 0.1 = 3276.7; volume 15 multiplies by 1.875, which the clamp below may cut off.
  const double amplitude =
      full * std::pow(10.0, channel.signal.level / 20.0) * static_cast<double>(params.volume) / 8.0;
  const std::uint64_t first = packetIndex * params.packetLength;
  const std::uint64_t end = first + out.size();
  // The packet may start or end inside a frame; only its own bytes are written.
  for (std::uint64_t frame = first / frameBytes; frame * frameBytes < end; ++frame) {
    const double x = amplitude * SignalAt(channel.signal, params.sampleRate, frame);
    const auto value = static_cast<std::int32_t>(std::lround(std::clamp(x, -full, full)));
    std::uint8_t sample[2];
    if (sampleBytes == 1) {
      // 8-bit samples are unsigned around 128, and the clamp keeps them within 1 to 255. 16-bit
      // samples are signed, low byte first.
      sample[0] = static_cast<std::uint8_t>(128 + value);
    } else {
      const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
      sample[0] = static_cast<std::uint8_t>(word & 0xFF);
      sample[1] = static_cast<std::uint8_t>(word >> 8);
    }
    for (std::uint32_t b = 0; b < frameBytes; ++b) {
      const std::uint64_t pos = frame * frameBytes + b;
      // The modulo repeats the one sample across the frame, so all its channels carry the same
      // signal.
      if (pos >= first && pos < end) out[pos - first] = sample[b % sampleBytes];
    }
  }
}

// Counts packets from 1, and an interval of 0 turns a fault off. The first match wins: with
// dropEvery 3 and shortEvery 2, packets 2 and 4 are short, 3 is dropped, and 6 is dropped rather
// than short.
PacketShape ShapePacket(const StreamSettings& stream, std::uint32_t packetLength,
                        std::uint64_t packetIndex) {
  const std::uint64_t number = packetIndex + 1;
  const auto hits = [number](std::uint32_t every) { return every != 0 && number % every == 0; };
  if (hits(stream.dropEvery)) return {false, 0};
  if (hits(stream.emptyEvery)) return {true, 0};
  if (hits(stream.oversizeEvery)) return {true, kOversizeBytes};
  if (hits(stream.shortEvery)) {
    // Unsigned lengths would wrap if more bytes were cut than the packet has, so the result stops
    // at 0.
    return {true, packetLength > stream.shortBytes ? packetLength - stream.shortBytes : 0};
  }
  return {true, packetLength};
}

// Time from the capture's start to the end of this packet, in units of the given frequency. At
// 192000 bytes per second, length 4800 and 10 MHz, packet 0 ends at 250000 ticks, and a drift of
// 100 ppm adds 25. Working from the total byte count keeps rounding errors from adding up.
std::int64_t PacketEndTicks(const StreamSettings& stream, const AudioParams& params,
                            std::uint64_t packetIndex, std::int64_t frequency) {
  const std::uint64_t rate = params.ByteRate();
  if (rate == 0 || frequency <= 0) return 0;
  const std::uint64_t bytes = (packetIndex + 1) * params.packetLength;
  const auto f = static_cast<std::uint64_t>(frequency);
  // Whole seconds apart from the rest keeps the product inside 64 bits.
  const auto ticks = static_cast<std::int64_t>((bytes / rate) * f + (bytes % rate) * f / rate);
  return ticks + std::llround(static_cast<double>(ticks) * stream.clockDriftPpm * 1e-6);
}

// Clears the whole record first, so fields not set here read as 0. The caller provides
// kDeviceDetailSize bytes.
void WriteDeviceDetail(const DeviceSettings& device, std::uint32_t deviceIndex, std::uint8_t* detail) {
  std::fill_n(detail, sdk::kDeviceDetailSize, std::uint8_t{0});
  PutInt32(detail, static_cast<std::int32_t>(deviceIndex));
  PutInt32(detail + sdk::kDeviceDetailChannelsOffset, std::max(device.audioChannels, 0));
}

// One capture: its thread and what the thread reads. The thread gets the
// settings and parameters as they were at the start, so nothing it reads
// changes under it.
struct SimAudio::Stream {
  // kRunning -> kDelivering around every callback call; kStopped is final.
  // A stop turns either into kStopped, so a call cannot begin after it.
  enum State : int { kRunning, kDelivering, kStopped };

  std::uint32_t channel = 0;
  // The handle whose closing ends this capture; other handles to the same channel can be closed
  // without effect on it.
  sdk::TwHandle startedBy = 0;
  ChannelSettings settings;
  AudioParams params;
  std::vector<std::uint8_t> buffer;  // the largest packet, allocated once
  // Two origins for one start: performance-counter ticks for the stamps, the steady clock for
  // pacing.
  std::int64_t stampStart = 0;
  std::chrono::steady_clock::time_point wallStart;

  std::atomic<int> state{kRunning};
  std::atomic<bool> finished{false};
  std::mutex wakeMutex;  // for the pacing wait only
  std::condition_variable wake;
  std::thread thread;
};

// Models the first configured device; with none there are no channels. Channels beyond the
// configured list get default settings.
SimAudio::SimAudio(const BoardSettings& settings) : m_stream(settings.stream) {
  if (!settings.devices.empty()) {
    const DeviceSettings& device = settings.devices[0];
    m_channelCount = std::max(device.audioChannels, 0);
    for (std::int32_t i = 0; i < m_channelCount; ++i) {
      const auto index = static_cast<std::size_t>(i);
      Channel c;
      c.settings = index < device.channels.size() ? device.channels[index] : DefaultChannelSettings(index);
      c.openFails = std::find(device.channelOpenFails.begin(), device.channelOpenFails.end(),
                              static_cast<std::uint32_t>(i)) != device.channelOpenFails.end();
      m_channels.push_back(c);
    }
  }
  // Run() divides by the scale, so this floor rules out zero and makes real time the slowest pace.
  m_stream.timeScale = std::max(m_stream.timeScale, 1.0);
}

// Must not run on a capture thread, which would then be joining itself.
SimAudio::~SimAudio() {
  std::vector<std::unique_ptr<Stream>> streams;
  {
    std::lock_guard lock(m_mutex);
    m_open = false;
    for (Channel& c : m_channels) StopLocked(c);
    m_handles.clear();  // a callback still running cannot start anything new
    streams.swap(m_streams);
  }
  // Without the lock: a callback still running may call in and needs it.
  for (auto& s : streams) s->thread.join();
}

void SimAudio::Open() {
  std::lock_guard lock(m_mutex);
  m_open = true;
}

// Returns without waiting for callbacks in progress. Their streams stay in m_streams until a later
// call finds them finished, and the channels keep their parameters for the next Open().
void SimAudio::Close() {
  std::lock_guard lock(m_mutex);
  m_open = false;
  for (Channel& c : m_channels) StopLocked(c);
  m_handles.clear();
  JoinFinishedLocked();
}

std::int32_t SimAudio::ChannelCount() const {
  std::lock_guard lock(m_mutex);
  return m_open ? m_channelCount : 0;
}

// Call with m_mutex held. The pointer leads into m_handles and is invalid once a handle is added
// or erased.
const SimAudio::Handle* SimAudio::Find(sdk::TwHandle handle) const {
  for (const Handle& h : m_handles) {
    if (h.handle == handle) return &h;
  }
  return nullptr;
}

// Several handles may refer to one channel and share its parameters and its single capture.
// Numbers count on across Close(), so an old handle is not mistaken for a new one.
sdk::TwHandle SimAudio::ChannelOpen(std::uint32_t index) {
  std::lock_guard lock(m_mutex);
  if (!m_open || index >= m_channels.size() || m_channels[index].openFails) return 0;
  const sdk::TwHandle handle = m_nextHandle++;
  m_handles.push_back({handle, index});
  return handle;
}

void SimAudio::ChannelClose(sdk::TwHandle channel) {
  std::lock_guard lock(m_mutex);
  const Handle* h = Find(channel);
  if (h == nullptr) return;
  Channel& c = m_channels[h->channel];
  // Must come before the erase, after which h no longer points at this handle.
  if (c.capture != nullptr && c.capture->startedBy == channel) StopLocked(c);
  std::erase_if(m_handles, [channel](const Handle& x) { return x.handle == channel; });
  JoinFinishedLocked();
}

sdk::TwFlag SimAudio::ChannelDetail(sdk::TwHandle channel, std::uint8_t* detail) const {
  std::lock_guard lock(m_mutex);
  const Handle* h = Find(channel);
  if (h == nullptr || detail == nullptr) return 0;
  std::fill_n(detail, sdk::kChannelDetailSize, std::uint8_t{0});
  PutInt32(detail, static_cast<std::int32_t>(h->channel));
  PutInt32(detail + sdk::kChannelDetailChannelsOffset, m_channelCount);
  return 1;
}

sdk::TwFlag SimAudio::GetParam(sdk::TwHandle channel, std::uint32_t id, std::uint32_t* value) const {
  std::lock_guard lock(m_mutex);
  const Handle* h = Find(channel);
  if (h == nullptr || value == nullptr) return 0;
  return GetAudioParam(m_channels[h->channel].params, id, *value) ? 1 : 0;
}

// A running capture works on its own copy, so a change takes effect at the next Start().
sdk::TwFlag SimAudio::SetParam(sdk::TwHandle channel, std::uint32_t id, std::uint32_t value) {
  std::lock_guard lock(m_mutex);
  const Handle* h = Find(channel);
  if (h == nullptr) return 0;
  return SetAudioParam(m_channels[h->channel].params, id, value) ? 1 : 0;
}

// The two locks are taken in turn, not nested. A refused null keeps the earlier registration, and
// a new one applies from the next packet of captures already running.
sdk::TwFlag SimAudio::RegisterCallback(sdk::TwAudioStreamCallback callback, void* context) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_open || callback == nullptr) return 0;
  }
  std::lock_guard lock(m_callbackMutex);
  m_callback = callback;
  m_context = context;
  return 1;
}

sdk::TwFlag SimAudio::Start(sdk::TwHandle channel) {
  std::lock_guard lock(m_mutex);
  const Handle* h = Find(channel);
  if (h == nullptr) return 0;
  Channel& c = m_channels[h->channel];
  // One capture per channel, whichever handle asks.
  if (c.capture != nullptr) return 0;
  JoinFinishedLocked();

  auto s = std::make_unique<Stream>();
  s->channel = h->channel;
  s->startedBy = channel;
  s->settings = c.settings;
  s->params = c.params;
  s->buffer.assign(std::max(c.params.packetLength, kOversizeBytes), 0);
  s->stampStart = platform::CounterNow();
  s->wallStart = std::chrono::steady_clock::now();
  m_streams.reserve(m_streams.size() + 1);  // so that nothing throws once the thread runs
  // The thread keeps a reference to the Stream itself; moving the unique_ptr into m_streams does
  // not move that object.
  s->thread = std::thread(&SimAudio::Run, this, std::ref(*s));
  c.capture = s.get();
  m_streams.push_back(std::move(s));
  return 1;
}

// Works through any handle to the channel, not just the one that started it. A callback already
// under way may still be running when this returns; no new one begins.
sdk::TwFlag SimAudio::Stop(sdk::TwHandle channel) {
  std::lock_guard lock(m_mutex);
  const Handle* h = Find(channel);
  if (h == nullptr) return 0;
  JoinFinishedLocked();
  Channel& c = m_channels[h->channel];
  if (c.capture == nullptr) return 0;
  StopLocked(c);
  return 1;
}

// Includes stopped captures whose threads have not been joined yet.
std::size_t SimAudio::ThreadCount() const {
  std::lock_guard lock(m_mutex);
  return m_streams.size();
}

// Never waits for the thread: it may be inside the callback, waiting for us.
void SimAudio::StopLocked(Channel& channel) {
  Stream* s = channel.capture;
  if (s == nullptr) return;
  {
    // Under the wait's mutex, so a thread about to sleep cannot miss it.
    std::lock_guard wakeLock(s->wakeMutex);
    s->state.store(Stream::kStopped);
  }
  s->wake.notify_all();
  // Frees the channel for a new Start() at once, even while the old thread is still winding down.
  channel.capture = nullptr;
}

// A finished thread waits for nobody, so joining it cannot block, wherever
// this runs (a callback included). Unfinished ones wait for a later call.
void SimAudio::JoinFinishedLocked() {
  std::erase_if(m_streams, [](const std::unique_ptr<Stream>& s) {
    // Relaxed order is enough, because the join itself synchronizes with everything the thread
    // did.
    if (!s->finished.load(std::memory_order_relaxed)) return false;
    s->thread.join();
    return true;
  });
}

void SimAudio::Run(Stream& s) {
  const std::int64_t frequency = platform::CounterFrequency();
  // Microseconds to ticks: 100 us at 10 MHz is 1000.
  const auto jitterTicks = static_cast<std::int64_t>(m_stream.stampJitterUs) * frequency / 1'000'000;
  // Seeded by the channel index, so each capture of a channel repeats the same jitter sequence.
  std::uint64_t random = s.channel;

  for (std::uint64_t k = 0;; ++k) {
    const PacketShape shape = ShapePacket(m_stream, s.params.packetLength, k);
    // Made before the wait, so that generating it does not add to the delivery time.
    if (shape.delivered) GeneratePacket(s.settings, s.params, k, std::span(s.buffer.data(), shape.length));

    // Sleep until the packet is complete in scaled time; a stop wakes us.
    const auto due = s.wallStart + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                       static_cast<double>(PacketEndTicks(m_stream, s.params, k, kNsPerSecond)) /
                                       m_stream.timeScale));
    {
      std::unique_lock lock(s.wakeMutex);
      // True means stopped; a timeout returns false and goes on to deliver. A due time already
      // past does not sleep, so a thread held up by a slow callback catches up.
      if (s.wake.wait_until(lock, due, [&s] { return s.state.load() == Stream::kStopped; })) break;
    }
    // A dropped packet has still used up its time, leaving a gap in the stream.
    if (!shape.delivered) continue;

    std::int64_t stamp = s.stampStart + PacketEndTicks(m_stream, s.params, k, frequency);
    if (jitterTicks > 0) {
      random = SplitMix(random);
      // The modulus gives 0 to 2 * jitterTicks, shifted to lie evenly around 0: for 1000, from
      // -1000 to 1000. This alters the stamp, not the delivery time.
      stamp += static_cast<std::int64_t>(random % static_cast<std::uint64_t>(2 * jitterTicks + 1)) - jitterTicks;
    }

    int expected = Stream::kRunning;
    // Fails if a stop arrived after the wait, and then the packet is discarded.
    if (!s.state.compare_exchange_strong(expected, Stream::kDelivering)) break;
    sdk::TwAudioStreamCallback callback = nullptr;
    void* context = nullptr;
    {
      // Copies the pair together, so a callback is not called with another one's context, and lets
      // go of the lock before the call so that the callback may register a new one.
      std::lock_guard lock(m_callbackMutex);
      callback = m_callback;
      context = m_context;
    }
    if (callback != nullptr) {
      const auto stampBits = static_cast<std::uint64_t>(stamp);
      callback(s.channel, s.buffer.data(), shape.length, context, static_cast<std::uint32_t>(stampBits),
               static_cast<std::uint32_t>(stampBits >> 32));
    }
    expected = Stream::kDelivering;
    // Fails if a stop came during the callback; kStopped is left in place and the thread ends.
    if (!s.state.compare_exchange_strong(expected, Stream::kRunning)) break;
  }
  // The last touch of `s`: after this it may be joined and freed.
  s.finished.store(true, std::memory_order_relaxed);
}

}  // namespace vexlo::sim
