#include "core/audio/all_chan_test.h"

#include <algorithm>

#include "core/capture/stream_figures.h"
#include "core/platform/priority.h"
#include "core/util/strfmt.h"

namespace vexlo::audio {

namespace text = test_all_text;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Each SDK thread is raised once, on its first packet: asking the system on
// every packet would cost more than the rest of the packet's work.
void RaiseThisThreadOnce() {
  thread_local bool raised = false;
  if (!raised) {
    raised = true;
    platform::RaiseCurrentThreadPriority();
  }
}

}  // namespace

std::int32_t ChannelStats::OnStreamData(std::uint32_t channel, const std::uint8_t* /*data*/, std::uint32_t length,
                                        std::uint64_t stamp) {
  return UpdateChannelStats(channel, stamp, length);
}

std::int32_t ChannelStats::UpdateChannelStats(std::uint32_t channel, std::uint64_t stamp, std::uint32_t length) {
  RaiseThisThreadOnce();
  const std::uint32_t first = m_firstChannel.load(kRelaxed);
  if (channel < first || channel - first >= kTestChannels) return 0;
  const std::uint32_t row = channel - first;
  ChannelFigures& f = m_figures[row];
  // The flag is taken in one step, so two threads can never both update one
  // channel; the one that finds it taken drops its packet. Once frozen, the
  // UI thread holds every flag and nothing counts.
  std::int32_t idle = 0;
  if (length > sdk::kMaxPacketBytes || length == 0 || !f.inCallback.compare_exchange_strong(idle, 1)) {
    if (m_counting.load()) f.dropCount.fetch_add(1, kRelaxed);
    return 0;
  }
  if (!m_counting.load()) {
    f.inCallback.store(0, std::memory_order_release);
    return 0;
  }
  if (f.stream.TakeOrigin(stamp)) {
    f.inCallback.store(0, std::memory_order_release);
    return 0;
  }
  f.stream.Count(stamp, length, m_ticksPerByte.load(kRelaxed));
  m_pending.fetch_add(1, kRelaxed);
  f.inCallback.store(0, std::memory_order_release);
  // A notification that finds the ring full is lost; it is not left counted
  // as pending, or the queue figure would grow for ever.
  if (!m_queue.Post(row, length)) {
    m_pending.fetch_sub(1, kRelaxed);
    return 0;
  }
  return 1;
}

void ChannelStats::Restart() {
  for (ChannelFigures& f : m_figures) {
    f.stream.Restart();
    f.dropCount.store(0, kRelaxed);
    f.inCallback.store(0, std::memory_order_release);
  }
  m_counting.store(true);
}

// Sequentially consistent with the callback's flag and check: a thread that
// took its channel's flag before this finds counting on and finishes while we
// wait, or finds it off and leaves; one that comes later finds the flag taken
// and counting off, and counts nothing, not even a drop.
void ChannelStats::Freeze() {
  m_counting.store(false);
  for (ChannelFigures& f : m_figures) {
    std::int32_t idle = 0;
    while (!f.inCallback.compare_exchange_weak(idle, 1)) idle = 0;  // the holder never waits for us
  }
}

AllChanTest::AllChanTest(const AllChanBorrowed& owner, sdk::CaptureSdk& sdk, AllChanTestView& view,
                         handover::PacketHandOver::Waker& waker)
    : m_owner(owner), m_sdk(sdk), m_view(view), m_stats(waker) {}

AllChanTest::~AllChanTest() { Teardown(); }

void AllChanTest::OnInitDialog() {
  m_fields.secondsLeft = m_owner.limit;
  for (std::uint32_t c = 0; c < kTestChannels; ++c) m_fields.rows[c][0] = StrFormat("%u", c);
  handover::StreamPort::AllChannels().Attach(m_stats);
  m_view.WriteFields();
}


void AllChanTest::OnStart() {
  m_view.ReadFields();
  if (m_fields.start != 0) {
    Start();
  } else {
    Stop();
  }
  m_view.WriteFields();
}

void AllChanTest::Start() {
  m_stats.m_ticksPerByte.store(capture::TicksPerByte(m_owner.counterFrequency, m_owner.bits, m_owner.sampleRate),
                               kRelaxed);
  m_stats.m_pending.store(0, kRelaxed);
  m_pendingMax = 0;
  // Notifications of an earlier run are not this run's.
  m_stats.m_queue.Clear();
  m_owner.limit = std::clamp(m_owner.limit, kMinLimit, kMaxLimit);
  m_limitHits = 0;
  (void)m_sdk.TwRegisterAudioStreamCallback(&handover::StreamPort::Callback, &handover::StreamPort::AllChannels());
  m_stats.Restart();
  for (auto& row : m_fields.rows) row[text::kRateColumn].clear();
  m_rates.fill(std::nullopt);
  m_stats.m_firstChannel.store(m_owner.board.first, kRelaxed);
  (void)m_sdk.TwGetChannelCount();
  // A board with fewer channels leaves the other rows empty: the SDK
  // channels after its own are another board's.
  for (std::uint32_t c = 0; c < kTestChannels; ++c) {
    ChannelFigures& f = m_stats.m_figures[c];
    f.channelHandle = c < m_owner.board.count ? m_sdk.TwChannelOpen(m_owner.board.Sdk(c)) : 0;
    if (f.channelHandle != 0) (void)m_sdk.TwStartAudioCapture(f.channelHandle);
  }
}

// The figures are frozen before the captures are stopped one by one, so the
// list ends showing every channel's final figures, all of one moment:
// packets, drops and jitter agree with the rate.
void AllChanTest::Stop() {
  m_stats.Freeze();
  for (ChannelFigures& f : m_stats.m_figures) {
    if (f.channelHandle != 0) {
      (void)m_sdk.TwStopAudioCapture(f.channelHandle);
      m_sdk.TwChannelClose(f.channelHandle);
      f.channelHandle = 0;
    }
  }
  // Each channel's rate is its own counted bytes over its own time, from its
  // first packet to its last: channels start and end a little apart, and one
  // that never delivered must not shorten or stretch the others' time.
  for (std::uint32_t c = 0; c < kTestChannels; ++c) {
    const ChannelFigures& f = m_stats.m_figures[c];
    const double seconds =
        f.stream.Packets() > 0 ? capture::TicksToSeconds(f.stream.Elapsed(), m_owner.counterFrequency) : 0.0;
    m_rates[c] = f.stream.Rate(m_owner.bits, seconds);
    m_fields.rows[c][text::kRateColumn] = StrFormat("%.3f", *m_rates[c]);
    ShowFigures(c);
  }
}

void AllChanTest::DeliverNotifications() {
  m_stats.m_queue.Drain([this](std::uint32_t channel, std::uint32_t) { OnPacketNotify(channel); });
}

void AllChanTest::OnPacketNotify(std::uint32_t channel) {
  m_view.ReadFields();
  if (m_fields.start == 0 || channel >= kTestChannels) return;
  const std::int32_t cur = m_stats.m_pending.load(kRelaxed);
  m_pendingMax = std::max(m_pendingMax, cur);
  m_fields.queueText = StrFormat(text::kQueueFmt, cur, m_pendingMax);
  m_stats.m_pending.fetch_sub(1, kRelaxed);

  const ChannelFigures& f = m_stats.m_figures[channel];
  const std::uint32_t delivered = f.stream.Seconds(m_owner.bits, m_owner.sampleRate);
  const std::uint32_t limit = m_owner.limit;
  // Past the limit the time left is 0, not a wrapped-around number.
  m_fields.secondsLeft = delivered < limit ? limit - delivered : 0;
  if (delivered >= limit && ++m_limitHits == static_cast<std::int32_t>(kTestChannels)) {
    m_fields.start = 0;
    m_view.WriteFields();
    OnStart();  // the stop shows every channel's final figures
    return;
  }
  ShowFigures(channel);
  m_view.WriteFields();
}

void AllChanTest::ShowFigures(std::uint32_t channel) {
  const ChannelFigures& f = m_stats.m_figures[channel];
  auto& row = m_fields.rows[channel];
  row[1] = StrFormat("%d", f.stream.JitterCur());
  row[2] = StrFormat("%d", f.stream.JitterMin());
  row[3] = StrFormat("%d", f.stream.JitterMax());
  row[4] = StrFormat("%u", f.stream.Packets());
  row[5] = StrFormat("%u", f.dropCount.load(kRelaxed));
}

void AllChanTest::OnCancel() {
  Teardown();
  m_view.EndDialog();
}

void AllChanTest::Teardown() {
  if (m_tornDown) return;
  m_tornDown = true;
  if (m_fields.start != 0) {
    m_fields.start = 0;
    m_view.WriteFields();
    OnStart();
  }
  // The callback never waits for us, so this returns at once.
  handover::StreamPort::AllChannels().Detach(m_stats);
}

}  // namespace vexlo::audio
