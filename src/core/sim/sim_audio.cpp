#include "core/sim/sim_audio.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <tuple>
#include <thread>

#include "core/platform/clock.h"

namespace vexlo::sim {

namespace {

using WallClock = SampleClock::WallClock;

void PutInt32(std::uint8_t* at, std::int32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

void WriteDeviceDetail(const DeviceSettings& device, std::uint32_t deviceIndex, std::uint8_t* detail) {
  std::fill_n(detail, sdk::kDeviceDetailSize, std::uint8_t{0});
  PutInt32(detail, static_cast<std::int32_t>(deviceIndex));
  PutInt32(detail + sdk::kDeviceDetailChannelsOffset, std::max(device.audioChannels, 0));
}

// One capture: the channel's signal and parameters as they were at its
// start, so nothing the delivering thread reads changes under it.
struct SimAudio::Capture : SampleClock::Lane {
  std::uint32_t channel = 0;  // SDK index
  std::size_t device = 0;
  sdk::TwHandle startedBy = 0;
  ChannelSignal signal;
  AudioParams params;
  std::vector<std::uint8_t> buffer;  // the largest packet, allocated once
  std::uint64_t random = 0;          // for the stamp jitter
  bool stopped = false;
};

struct SimAudio::Worker {
  std::thread thread;
  // Under m_mutex.
  bool delivering = false;  // inside a callback
  WallClock::time_point since{};  // of the callback
  bool finished = false;  // set as the last thing the thread does
};

SimAudio::SimAudio(const BoardSettings& settings)
    : m_stream(settings.stream), m_frequency(platform::CounterFrequency()) {
  std::int32_t total = 0;
  m_clocks.reserve(settings.devices.size());
  for (std::size_t d = 0; d < settings.devices.size(); ++d) {
    const DeviceSettings& device = settings.devices[d];
    m_clocks.emplace_back(settings.stream, m_frequency);
    const std::int32_t count = std::max(device.audioChannels, 0);
    for (std::int32_t i = 0; i < count; ++i) {
      const auto index = static_cast<std::uint32_t>(i);
      Channel c;
      c.device = d;
      c.deviceChannels = count;
      c.signal = ResolveChannel(device, index);
      c.openFails = std::find(device.channelOpenFails.begin(), device.channelOpenFails.end(), index) !=
                    device.channelOpenFails.end();
      c.refusedRates = device.refusedRates;
      m_channels.push_back(c);
    }
    total += count;
  }
  m_channelCount = settings.sdk.channelCount.value_or(total);
}

SimAudio::~SimAudio() {
  std::vector<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard lock(m_mutex);
    m_open = false;
    m_shutdown = true;
    for (Channel& c : m_channels) StopLocked(c);
    m_handles.clear();  // a callback still running cannot start anything new
    workers.swap(m_workers);
  }
  // Without the lock: a callback still running may call in and needs it.
  for (auto& w : workers) w->thread.join();
}

void SimAudio::Open() {
  std::lock_guard lock(m_mutex);
  m_open = true;
}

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

const SimAudio::Handle* SimAudio::Find(sdk::TwHandle handle) const {
  for (const Handle& h : m_handles) {
    if (h.handle == handle) return &h;
  }
  return nullptr;
}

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
  PutInt32(detail + sdk::kChannelDetailChannelsOffset, m_channels[h->channel].deviceChannels);
  return 1;
}

sdk::TwFlag SimAudio::GetParam(sdk::TwHandle channel, std::uint32_t id, std::uint32_t* value) const {
  std::lock_guard lock(m_mutex);
  const Handle* h = Find(channel);
  if (h == nullptr || value == nullptr) return 0;
  return GetAudioParam(m_channels[h->channel].params, id, *value) ? 1 : 0;
}

sdk::TwFlag SimAudio::SetParam(sdk::TwHandle channel, std::uint32_t id, std::uint32_t value) {
  std::lock_guard lock(m_mutex);
  const Handle* h = Find(channel);
  if (h == nullptr) return 0;
  Channel& c = m_channels[h->channel];
  if (id == sdk::kAudioSampleRate && std::find(c.refusedRates.begin(), c.refusedRates.end(), value) != c.refusedRates.end()) {
    return 0;
  }
  return SetAudioParam(c.params, id, value) ? 1 : 0;
}

sdk::TwFlag SimAudio::RegisterCallback(sdk::TwAudioStreamCallback callback, void* context) {
  std::lock_guard lock(m_mutex);
  if (!m_open || callback == nullptr) return 0;
  m_callback = callback;
  m_context = context;
  return 1;
}

sdk::TwFlag SimAudio::Start(sdk::TwHandle channel) {
  std::lock_guard lock(m_mutex);
  const Handle* h = Find(channel);
  if (h == nullptr) return 0;
  Channel& ch = m_channels[h->channel];
  if (ch.capture != nullptr) return 0;
  JoinFinishedLocked();

  auto c = std::make_unique<Capture>();
  c->order = h->channel;
  c->byteRate = ch.params.ByteRate();
  c->packetLength = ch.params.packetLength;
  c->frameBytes = ch.params.FrameBytes();
  c->channel = h->channel;
  c->startedBy = channel;
  c->signal = ch.signal;
  c->params = ch.params;
  c->buffer.assign(std::max(ch.params.packetLength, kOversizeBytes), 0);
  c->random = h->channel;
  c->device = ch.device;
  // Everything that may throw comes before the capture joins the clock.
  m_captures.reserve(m_captures.size() + 1);
  if (m_liveWorkers < WorkersNeededLocked() + 1) {
    auto w = std::make_unique<Worker>();
    w->thread = std::thread(&SimAudio::Work, this, std::ref(*w));
    m_workers.push_back(std::move(w));
    ++m_liveWorkers;
  }
  m_clocks[ch.device].Join(*c, WallClock::now(), platform::CounterNow());
  ch.capture = c.get();
  m_captures.push_back(std::move(c));
  ++m_running;
  ScheduleChangedLocked();
  return 1;
}

sdk::TwFlag SimAudio::Stop(sdk::TwHandle channel) {
  std::lock_guard lock(m_mutex);
  const Handle* h = Find(channel);
  if (h == nullptr) return 0;
  JoinFinishedLocked();
  Channel& c = m_channels[h->channel];
  if (c.capture == nullptr || c.capture->startedBy != channel) return 0;
  StopLocked(c);
  return 1;
}

std::size_t SimAudio::ThreadCount() const {
  std::lock_guard lock(m_mutex);
  return m_workers.size();
}

bool SimAudio::Capturing(std::uint32_t index) const {
  std::lock_guard lock(m_mutex);
  return index < m_channels.size() && m_channels[index].capture != nullptr;
}

// Never waits for a thread: one may be inside the callback, waiting for us.
// A capture whose packet is still being delivered stays until that ends.
void SimAudio::StopLocked(Channel& channel) {
  Capture* c = channel.capture;
  if (c == nullptr) return;
  channel.capture = nullptr;
  c->stopped = true;
  m_clocks[c->device].Leave(*c);
  --m_running;
  if (c->busy) {
    ++m_stoppedInDelivery;
  } else {
    std::erase_if(m_captures, [c](const std::unique_ptr<Capture>& x) { return x.get() == c; });
  }
  ScheduleChangedLocked();
}

// Rare (starts and stops): every waiting worker looks again, and spare ones leave.
void SimAudio::ScheduleChangedLocked() {
  m_leaderWake.notify_all();
  m_workerWake.notify_all();
}

// When a packet may be taken: once it is due, and, while another worker is
// delivering, only once that one has been in its callback for kTakeOverAfter.
// So one worker serves every channel while callbacks return promptly, and a
// callback that keeps its worker waiting holds up the others for no longer.
SampleClock::WallClock::time_point SimAudio::ReadyLocked(const Capture& next) const {
  WallClock::time_point ready = m_clocks[next.device].Due(next);
  for (const auto& w : m_workers) {
    if (w->delivering) ready = std::max(ready, w->since + kTakeOverAfter);
  }
  return ready;
}

// A worker is about to be busy in a callback: if a packet may come next, one
// of the free workers must be the leader, waiting for it in time.
void SimAudio::CallForHelpLocked() {
  const Capture* next = NextLocked();
  if (next == nullptr) return;
  if (m_leader) {
    if (ReadyLocked(*next) < m_leaderDeadline) m_leaderWake.notify_one();
  } else if (m_waitingWorkers > m_wakesPending) {
    ++m_wakesPending;
    m_workerWake.notify_one();
  }
}

// A finished thread waits for nobody, so joining it cannot block for long,
// wherever this runs (a callback included). Unfinished ones wait for a later call.
void SimAudio::JoinFinishedLocked() {
  std::erase_if(m_workers, [](const std::unique_ptr<Worker>& w) {
    if (!w->finished) return false;
    w->thread.join();
    return true;
  });
}

// Of every device's next packet, the one due first (then the lowest channel).
SimAudio::Capture* SimAudio::NextLocked() const {
  Capture* next = nullptr;
  WallClock::time_point nextDue{};
  for (const SampleClock& clock : m_clocks) {
    auto* c = static_cast<Capture*>(clock.Next());
    if (c == nullptr) continue;
    const WallClock::time_point due = clock.Due(*c);
    if (next == nullptr || std::tie(due, c->channel) < std::tie(nextDue, next->channel)) {
      next = c;
      nextDue = due;
    }
  }
  return next;
}

void SimAudio::Work(Worker& me) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    Capture* next = NextLocked();
    if (next != nullptr) {
      const auto now = WallClock::now();
      const auto ready = ReadyLocked(*next);
      if (ready <= now) {
        DeliverLocked(lock, me, *next, now);
        continue;
      }
      if (!m_leader) {
        m_leader = true;
        m_leaderDeadline = ready;
        m_leaderWake.wait_until(lock, ready);
        m_leader = false;
        continue;
      }
      CallForHelpLocked();  // the leader may be waiting for a later time
    }
    if (m_shutdown || m_liveWorkers > WorkersNeededLocked()) break;
    ++m_waitingWorkers;
    m_workerWake.wait(lock);
    --m_waitingWorkers;
    if (m_wakesPending > 0) --m_wakesPending;
  }
  --m_liveWorkers;
  me.finished = true;
}

void SimAudio::DeliverLocked(std::unique_lock<std::mutex>& lock, Worker& me, Capture& c,
                             WallClock::time_point now) {
  SampleClock& clock = m_clocks[c.device];
  const std::uint64_t k = clock.Take(c, now);
  const PacketShape shape = ShapePacket(m_stream, c.params.packetLength, k);
  if (!shape.delivered) return;  // lost: its time passes without a packet
  const std::int64_t stamp = clock.Counter(clock.Progress(c)) + StampJitterTicks(m_stream, m_frequency, c.random);
  const sdk::TwAudioStreamCallback callback = m_callback;
  void* const context = m_context;
  c.busy = true;
  me.delivering = true;
  me.since = now;
  CallForHelpLocked();
  lock.unlock();

  GeneratePacket(c.signal, c.params, c.firstFrame, k, std::span(c.buffer.data(), shape.length));
  if (callback != nullptr) {
    const auto stampBits = static_cast<std::uint64_t>(stamp);
    callback(c.channel, c.buffer.data(), shape.length, context, static_cast<std::uint32_t>(stampBits),
             static_cast<std::uint32_t>(stampBits >> 32));
  }

  lock.lock();
  me.delivering = false;
  c.busy = false;
  if (c.stopped) {
    --m_stoppedInDelivery;
    std::erase_if(m_captures, [&c](const std::unique_ptr<Capture>& x) { return x.get() == &c; });
  }
}

}  // namespace vexlo::sim
