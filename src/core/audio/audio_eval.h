#pragma once
// The audio evaluation window's logic: channel set-up (sampling parameters,
// the Gain_SW and Mic_ON lines, the attenuation sent to the board MCU) and
// the single-channel stream monitor with its trace and recording.
//
// Packets arrive on SDK threads through the evaluation port and are handed
// to the UI thread one at a time: the SDK thread waits until OnStreamPacket
// has run. The window binds one struct, Fields(); the packet path keeps its
// buffer, stamp and counters to itself.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/board/wiring.h"
#include "core/mcu/board_session.h"
#include "core/audio/all_chan_test.h"
#include "core/audio/audio_eval_texts.h"
#include "core/audio/capture_limits.h"
#include "core/audio/osc_trace.h"
#include "core/capture/board_channels.h"
#include "core/capture/sample_history.h"
#include "core/capture/stream_figures.h"
#include "core/handover/packet_handover.h"
#include "core/handover/stream_port.h"
#include "core/audio/wav_recording.h"
#include "core/sdk/capture_sdk.h"

namespace vexlo::audio {

// Channels with switch lines and a remembered attenuation.
inline constexpr std::int32_t kSwitchedChannels = board::kSwitchedChannels;
inline constexpr std::array<std::uint32_t, kSwitchedChannels> kGainSwLines = board::kGainSwLines;
inline constexpr std::array<std::uint32_t, kSwitchedChannels> kMicOnLines = board::kMicOnLines;
// The SDK channel whose stream a listed channel captures.
inline constexpr std::array<std::uint32_t, kSwitchedChannels> kStreamChannelMap = board::kStreamChannelMap;
// Samples of the capture the window keeps for others to look at.
inline constexpr std::size_t kHistorySamples = 65536;
// An attenuation never sent since the window opened.
inline constexpr std::uint32_t kNoAttenuation = 999;

// The SDK channel a listed channel's capture streams.
std::uint32_t StreamChannelOf(std::int32_t channelIndex);

// What the logic needs from the window that shows it.
class AudioEvalView {
 public:
  virtual ~AudioEvalView() = default;
  // Controls into the members, in binding order. A numeric field without a
  // number keeps its member and sets its bit in m_fieldsWithoutNumber.
  virtual void ReadFields() = 0;
  // Members, list entries and control states back into the controls, shown at once.
  virtual void WriteFields() = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // Ends the window as Cancel would.
  virtual void EndDialog() = 0;
  // The save dialog for "*.wav"; empty when the user cancelled.
  virtual std::optional<std::filesystem::path> ChooseWaveFile() = 0;
  // The all-channel test, modal.
  virtual void RunTestAllDialog() = 0;
  // The analysis window, modal.
  virtual void RunAnalysisDialog() = 0;
};

// The window's numeric fields, one bit each, for telling which of them held
// no unsigned 32-bit number when the controls were read.
inline constexpr std::uint32_t kVolumeField = 1u << 0;
inline constexpr std::uint32_t kPacketLengthField = 1u << 1;
inline constexpr std::uint32_t kAttenuationField = 1u << 2;
inline constexpr std::uint32_t kLimitField = 1u << 3;

// The window's controls and what it shows, in the order of their binding.
// The view reads the controls into the first group before every action and
// writes all of it back after; the logic owns the info text and the figures.
struct AudioEvalFields {
  std::string info;
  std::vector<std::string> channelEntries;  // sorted as text, as the list keeps them
  std::int32_t channelSelection = -1;       // position in channelEntries, -1 none
  std::uint32_t volumeEntry = 0;
  std::uint32_t packetSizeEntry = 0;
  std::int32_t rateSelection = -1;  // position in eval_text::kRateEntries, -1 none
  std::int32_t bitsSelection = -1;  // position in eval_text::kBitsEntries, -1 none
  std::int32_t start = 0;
  std::int32_t periodDivider = 10;  // the trace's period: a second divided by 10, 100 or 1000
  std::int32_t sync = 1;
  std::int32_t gainSw = 0;
  std::int32_t micOn = 0;
  std::uint32_t attenuation = 0;
  std::filesystem::path filePath;
  std::int32_t saveToFile = 0;
  std::uint32_t limit = 10;
  // What a capture shows beside its figures (AudioEval::Figures()).
  std::uint32_t seconds = 0;
  std::string levelText;
  std::uint32_t dropShown = 0;
  // The numeric fields (k...Field bits) the last read found without a number.
  std::uint32_t fieldsWithoutNumber = 0;
};

// A channel's sampling parameters, as last read from or written to the board.
struct ChannelParams {
  std::int32_t sampleRate = 0;
  std::int32_t bits = 0;
  std::int32_t packetSize = 0;
  std::int32_t mono = 999;
  std::int32_t volume = 0;
};

// Which controls the logic enables and disables.
struct EvalControls {
  bool channelList = true;
  bool setAllButton = true;
  bool selectFile = true;
  bool saveToFile = false;  // only after a file was chosen
  bool limitEdit = true;
};

class AudioEval final : public handover::PacketHandOver::Handler, public handover::StreamSink {
 public:
  // owner: the main panel, whose board selector and link the window uses.
  // osc: the trace the window draws. waker: makes the UI thread call
  // DeliverPacket() soon after it is woken.
  AudioEval(mcu::BoardSession& owner, sdk::TwHandle deviceHandle, AudioEvalView& view, OscTrace& osc,
            handover::PacketHandOver::Waker& waker);
  // Whatever way the window goes: the capture is stopped, the recording
  // written, handles closed and the selector unlocked.
  ~AudioEval() override;
  AudioEval(const AudioEval&) = delete;
  AudioEval& operator=(const AudioEval&) = delete;

  // False when the window could not start: the message was shown and the
  // window has ended.
  bool OnInitDialog();
  void OnCancel();

  void OnChannelChange();
  void OnSetAllChan();
  void OnGainSw();
  void OnMicOn();
  void OnSetAttenuation();
  void OnTestAllChan();
  void OnAnalyze();

  void OnStart();
  void OnPeriod100ms() { SetPeriod(10); }
  void OnPeriod10ms() { SetPeriod(100); }
  void OnPeriod1ms() { SetPeriod(1000); }
  void OnSync();

  void OnSelectFile();
  // The file selection's work for a given path (the CLI's way in).
  void SelectFile(const std::filesystem::path& path);
  void OnSaveToFile() {}

  // UI thread: handles the packet waiting in the hand-over, if any.
  void DeliverPacket() { m_handOver.Deliver(); }

  // The packet handler, on the UI thread (PacketHandOver::Handler).
  void OnStreamPacket(std::uint32_t channel, std::uint32_t length) override;
  // The packet handler's work for a packet given whole: the hand-over's, or
  // one given by hand. UI thread.
  void HandlePacket(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length, std::uint64_t stamp);
  // The stream callback's work, on an SDK thread (StreamSink).
  std::int32_t OnStreamData(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                            std::uint64_t stamp) override;

  // Selects the list entry of a channel; false when the list has none.
  bool SelectChannel(std::int32_t channel);
  // The channels of the list's entries, in the list's order.
  std::vector<std::int32_t> ListedChannels() const;

  AudioEvalFields& Fields() { return m_fields; }
  const AudioEvalFields& Fields() const { return m_fields; }
  const EvalControls& Controls() const { return m_controls; }
  // The capture's figures (packets, bytes, jitter, level); the time shown is Fields().seconds.
  const capture::StreamFigures& Figures() const { return m_figures; }
  const ChannelParams& Params() const { return m_params; }
  // The channel acted on: the number in the selected entry's text, never the
  // position (text order puts "Chan10" before "Chan2").
  std::int32_t ChannelIndex() const { return m_channelIndex; }
  // The last action's result: 1 when every SDK and link call succeeded.
  std::int32_t Ok() const { return m_ok; }
  // The status the last channel selection shows: none when the channel did
  // not open. Taken before the switch lines are read, so they do not count.
  std::optional<std::int32_t> ChannelStatus() const { return m_channelStatus; }
  // The last start or stop failed: the SDK refused it, or the recording
  // could not be written.
  bool CaptureFailed() const { return m_captureFailed; }
  bool Capturing() const { return m_channelHandle != 0; }
  // The GPIO block the switch lines are set through; 0 when none is open.
  sdk::TwHandle GpioBlock() const { return m_gpio; }
  std::uint32_t Drops() const { return m_dropCount.load(std::memory_order_relaxed); }
  // What the all-channel test opened from this window takes over.
  AllChanBorrowed LentToTestAll() {
    return {m_params.sampleRate, m_params.bits, m_counterFrequency, m_fields.limit, m_board};
  }
  const Recording& Record() const { return m_recording; }
  // Bytes of the capture's packets that ended in a partial sample: never
  // recorded (the samples after them keep their places), counted as lost.
  std::uint64_t PartialSampleBytes() const { return m_partialSampleBytes; }
  std::int32_t DeviceChannels() const;
  std::int64_t CounterFrequency() const { return m_counterFrequency; }
  // The SDK channel the capture streams (or would stream): the selected
  // channel's, among the board's own.
  std::uint32_t MonitoredChannel() const { return m_board.Sdk(StreamChannelOf(m_channelIndex)); }
  // The board's SDK channels, found when the window opened.
  const capture::BoardChannels& Board() const { return m_board; }
  // The newest samples of the capture, as the trace got them: enough for a
  // spectrum of kHistorySamples points. Cleared when a capture starts.
  const capture::SampleHistory& History() const { return m_history; }

 private:
  friend struct AudioEvalProbe;  // the unit tests' look inside

  void ReadControls();
  // The user acted on `fields`: when one of them held no number, say so and
  // return true (the member keeps its value and the handler goes on with it).
  bool SayWhenWithoutNumber(std::uint32_t fields);
  // Start's work; `byUser` when the user ticked or cleared the box, not the
  // packet path or the window's end.
  void StartOrStop(bool byUser);
  void ShowMembers() { m_view.WriteFields(); }
  void SetPeriod(std::int32_t divider);
  // Reads the channel's parameters into m_params; the AND of the reads.
  std::int32_t ReadParams(sdk::TwHandle channel);
  // The parameter controls set from m_params.
  void ShowParams();
  void StartCapture(std::uint32_t streamChannel);
  void StopCapture();
  // Stops the capture from inside the packet handler (limit, memory full).
  void StopFromPacket();
  void ReleaseRecording();
  void SetSwitchLine(const std::array<std::uint32_t, kSwitchedChannels>& lines, std::int32_t AudioEvalFields::*state,
                     const char* okFmt);
  // Stops a capture, writes its recording, releases what the window holds;
  // once. No packet reaches the window afterwards.
  void Teardown();

  AudioEvalFields m_fields;
  capture::BoardChannels m_board;
  sdk::TwHandle m_deviceHandle;
  std::array<std::uint8_t, sdk::kDeviceDetailSize> m_deviceDetail{};
  std::int32_t m_ok = 0;
  std::optional<std::int32_t> m_channelStatus;
  bool m_captureFailed = false;
  std::int32_t m_channelIndex = 0;
  std::array<std::uint8_t, sdk::kChannelDetailSize> m_channelDetail{};
  sdk::TwHandle m_channelHandle = 0;
  ChannelParams m_params;
  sdk::TwHandle m_gpio = 0;
  std::uint32_t m_gpioValue = 0;
  std::array<std::uint32_t, kSwitchedChannels> m_channelAttenuation{};
  std::int64_t m_counterFrequency = 0;
  double m_ticksPerByte = 0.0;  // 0 until a capture of a known width and rate sets it

  // The packet path: the slot the SDK thread fills, its stamp, the samples
  // widened from it, the drops counted on SDK threads.
  std::array<std::uint8_t, sdk::kMaxPacketBytes> m_packet{};
  std::uint64_t m_packetStamp = 0;
  std::array<std::int16_t, sdk::kMaxPacketBytes> m_samples{};
  std::atomic<std::uint32_t> m_dropCount{0};
  capture::StreamFigures m_figures;
  std::uint64_t m_partialSampleBytes = 0;

  mcu::BoardSession& m_owner;
  sdk::CaptureSdk& m_sdk;
  AudioEvalView& m_view;
  OscTrace& m_osc;
  capture::SampleHistory m_history{kHistorySamples};
  handover::PacketHandOver m_handOver;
  Recording m_recording;
  EvalControls m_controls;
  bool m_selectorLocked = false;
  bool m_tornDown = false;
};

}  // namespace vexlo::audio
