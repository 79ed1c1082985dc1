#pragma once
// The all-channel performance test: captures the board's channels 0 to 7
// at once and keeps, per channel, the packet, drop and jitter figures on the
// SDK's threads (no lock, no allocation, no wait for the UI thread), posting a
// notification per counted packet that the UI thread shows.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/audio/all_chan_texts.h"
#include "core/audio/capture_limits.h"
#include "core/capture/board_channels.h"
#include "core/capture/stream_figures.h"
#include "core/handover/packet_handover.h"
#include "core/handover/notify_queue.h"
#include "core/handover/stream_port.h"
#include "core/sdk/capture_sdk.h"

namespace vexlo::audio {

// One channel's figures. Written by the SDK threads, one at a time (the
// thread holding inCallback), read by the UI thread.
struct ChannelFigures {
  capture::StreamFigures stream;
  std::atomic<std::uint32_t> dropCount{0};
  std::atomic<std::int32_t> inCallback{0};
  sdk::TwHandle channelHandle = 0;  // UI thread only
};

// The real-time side: the stream callback's work for every packet.
class ChannelStats : public handover::StreamSink {
 public:
  explicit ChannelStats(handover::PacketHandOver::Waker& waker) : m_queue(waker) {}

  // One packet of SDK channel `channel`: counts it in its row (the board's
  // channel; none for another board's), updates its figures and posts a
  // notification. 1 when counted and posted, 0 otherwise. Any thread.
  std::int32_t UpdateChannelStats(std::uint32_t channel, std::uint64_t stamp, std::uint32_t length);

  // StreamSink: the sample bytes are not read.
  std::int32_t OnStreamData(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                            std::uint64_t stamp) override;

  // Counting starts again from zero figures. UI thread, before the captures start.
  void Restart();
  // Counting stops, once a thread still updating a channel is done with it:
  // from then on the figures stay as they are, whatever packet still comes.
  // UI thread.
  void Freeze();

  std::array<ChannelFigures, kTestChannels> m_figures;
  std::atomic<double> m_ticksPerByte{0.0};
  std::atomic<std::uint32_t> m_firstChannel{0};  // the SDK index of row 0
  std::atomic<std::int32_t> m_pending{0};
  handover::NotifyQueue m_queue;

 private:
  std::atomic<bool> m_counting{true};
};

class AllChanTestView {
 public:
  virtual ~AllChanTestView() = default;
  // The Start box into Fields().
  virtual void ReadFields() = 0;
  // Fields() to the controls.
  virtual void WriteFields() = 0;
  virtual void EndDialog() = 0;
};

// What the test borrows from the evaluation window that opens it: the
// sampling figures it measures against, read whenever it needs them, and the
// limit, which it clamps and writes back.
struct AllChanBorrowed {
  const std::int32_t& sampleRate;
  const std::int32_t& bits;
  const std::int64_t& counterFrequency;
  std::uint32_t& limit;
  const capture::BoardChannels& board;  // the test's channels are the board's first eight
};

// The board's channels the test captures: its first kTestChannels.
inline capture::BoardChannels TestedChannels(capture::BoardChannels board) {
  board.count = std::min<std::uint32_t>(board.count, kTestChannels);
  return board;
}

// The window's Start box and what it shows.
struct AllChanFields {
  std::int32_t start = 0;
  std::uint32_t secondsLeft = 0;
  std::string queueText;
  // The list's texts, row by channel, column by kHeadings.
  std::array<std::array<std::string, kColumns>, kTestChannels> rows;
};

class AllChanTest {
 public:
  // waker: makes the UI thread call DeliverNotifications().
  AllChanTest(const AllChanBorrowed& owner, sdk::CaptureSdk& sdk, AllChanTestView& view,
              handover::PacketHandOver::Waker& waker);
  // Whatever way the window goes: stopped, and no packet reaches it after.
  ~AllChanTest();
  AllChanTest(const AllChanTest&) = delete;
  AllChanTest& operator=(const AllChanTest&) = delete;

  void OnInitDialog();
  void OnStart();
  void OnPacketNotify(std::uint32_t channel);
  void OnCancel();

  // UI thread, once woken: handles the notifications waiting.
  void DeliverNotifications();

  ChannelStats& Stats() { return m_stats; }
  const ChannelStats& Stats() const { return m_stats; }
  AllChanFields& Fields() { return m_fields; }
  const AllChanFields& Fields() const { return m_fields; }
  // The most notifications that waited at once in this run.
  std::int32_t PendingMax() const { return m_pendingMax; }
  // Channels past the limit in this run.
  std::int32_t LimitHits() const { return m_limitHits; }
  // Each channel's samples a second, measured at the stop; none before it.
  const std::array<std::optional<double>, kTestChannels>& Rates() const { return m_rates; }

 private:
  void Start();
  void Stop();
  void ShowFigures(std::uint32_t channel);
  void Teardown();

  AllChanFields m_fields;
  std::int32_t m_limitHits = 0;
  std::int32_t m_pendingMax = 0;
  std::array<std::optional<double>, kTestChannels> m_rates{};
  AllChanBorrowed m_owner;
  sdk::CaptureSdk& m_sdk;
  AllChanTestView& m_view;
  ChannelStats m_stats;
  bool m_tornDown = false;
};

}  // namespace vexlo::audio
