#pragma once
// The audio evaluation window's logic: channel set-up (sampling parameters,
// the Gain_SW and Mic_ON lines, the attenuation sent to the board MCU) and
// the single-channel stream monitor with its trace and recording.
//
// Packets arrive on SDK threads through the evaluation port and are handed
// to the UI thread one at a time: the SDK thread waits until OnStreamPacket
// has run. The members are the window's state, shown by the view.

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
#include "core/audio/stream_figures.h"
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
};

// The window's numeric fields, one bit each, for telling which of them held
// no unsigned 32-bit number when the controls were read.
inline constexpr std::uint32_t kVolumeField = 1u << 0;
inline constexpr std::uint32_t kPacketLengthField = 1u << 1;
inline constexpr std::uint32_t kAttenuationField = 1u << 2;
inline constexpr std::uint32_t kLimitField = 1u << 3;

// Which controls the logic enables and disables.
struct EvalControls {
  bool channelList = true;
  bool setAllButton = true;
  bool selectFile = true;
  bool saveToFile = false;  // only after a file was chosen
  bool limitEdit = true;
};

class AudioEval final : public PacketHandOver::Handler, public StreamSink {
 public:
  // owner: the main panel, whose board selector and link the window uses.
  // osc: the trace the window draws. waker: makes the UI thread call
  // DeliverPacket() soon after it is woken.
  AudioEval(mcu::BoardSession& owner, sdk::TwHandle deviceHandle, AudioEvalView& view, OscTrace& osc,
            PacketHandOver::Waker& waker);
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
  // The stream callback's work, on an SDK thread (StreamSink).
  std::int32_t OnStreamData(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                            std::uint64_t stamp) override;

  // Selects the list entry of a channel; false when the list has none.
  bool SelectChannel(std::int32_t channel);
  const EvalControls& Controls() const { return m_controls; }
  bool Capturing() const { return m_channelHandle != 0; }
  // What the all-channel test opened from this window takes over.
  AllChanBorrowed LentToTestAll() { return {m_sampleRate, m_bits, m_counterFrequency, m_limit}; }
  const Recording& Record() const { return m_recording; }
  std::int32_t DeviceChannels() const;

  // The window's state, in the order of its controls' binding where bound.
  std::string m_info;
  sdk::TwHandle m_deviceHandle;
  std::array<std::uint8_t, sdk::kDeviceDetailSize> m_deviceDetail{};
  std::int32_t m_ok = 0;
  std::vector<std::string> m_channelEntries;  // sorted as text, as the list keeps them
  std::int32_t m_channelSelection = -1;       // position in m_channelEntries, -1 none
  // The channel acted on: the number in the selected entry's text, never the
  // position (text order puts "Chan10" before "Chan2").
  std::int32_t m_channelIndex = 0;
  std::array<std::uint8_t, sdk::kChannelDetailSize> m_channelDetail{};
  sdk::TwHandle m_channelHandle = 0;
  std::uint32_t m_volumeEntry = 0;
  std::uint32_t m_packetSizeEntry = 0;
  std::int32_t m_rateSelection = -1;  // position in eval_text::kRateEntries, -1 none
  std::int32_t m_bitsSelection = -1;  // position in eval_text::kBitsEntries, -1 none
  std::int32_t m_sampleRate = 0;
  std::int32_t m_bits = 0;
  std::int32_t m_packetSize = 0;
  std::int32_t m_mono = 999;
  std::int32_t m_volume = 0;
  std::int32_t m_start = 0;
  std::uint32_t m_packetCount = 0;
  std::array<std::uint8_t, sdk::kMaxPacketBytes> m_packet{};
  std::array<std::int16_t, sdk::kMaxPacketBytes> m_samples{};
  std::int32_t m_periodDivider = 10;
  std::int32_t m_sync = 1;
  std::int32_t m_gainSw = 0;
  std::int32_t m_micOn = 0;
  std::uint32_t m_attenuation = 0;
  sdk::TwHandle m_gpio = 0;
  std::uint32_t m_gpioValue = 0;
  std::array<std::uint32_t, kSwitchedChannels> m_channelAttenuation{};
  std::string m_levelText;
  std::int64_t m_firstStamp = 0;
  double m_ticksPerByte = 0.0;  // 0 until a capture of a known width and rate sets it
  std::int64_t m_lastStamp = 0;
  double m_elapsedTicks = 0.0;
  double m_expectedTicks = 0.0;
  double m_driftTicks = 0.0;
  std::int64_t m_counterFrequency = 0;
  std::uint64_t m_byteTotal = 0;
  std::int32_t m_originSet = 0;
  std::int32_t m_jitterCur = 0;
  std::filesystem::path m_filePath;
  std::int32_t m_saveToFile = 0;
  std::uint32_t m_seconds = 0;
  std::uint32_t m_limit = 10;
  std::int32_t m_jitterMin = 0;
  std::int32_t m_jitterMax = 0;
  std::uint32_t m_dropShown = 0;
  std::atomic<std::uint32_t> m_dropCount{0};
  // The numeric fields (k...Field bits) the last read found without a number.
  std::uint32_t m_fieldsWithoutNumber = 0;

 private:
  void ReadControls();
  // The user acted on `fields`: when one of them held no number, say so and
  // return true (the member keeps its value and the handler goes on with it).
  bool SayWhenWithoutNumber(std::uint32_t fields);
  // Start's work; `byUser` when the user ticked or cleared the box, not the
  // packet path or the window's end.
  void StartOrStop(bool byUser);
  void ShowMembers() { m_view.WriteFields(); }
  void SetPeriod(std::int32_t divider);
  void StartCapture(std::uint32_t streamChannel);
  void StopCapture();
  // Stops the capture from inside the packet handler (limit, memory full).
  void StopFromPacket();
  void ReleaseRecording();
  void SetSwitchLine(const std::array<std::uint32_t, kSwitchedChannels>& lines, std::int32_t AudioEval::*state,
                     const char* okFmt);
  // Stops a capture, writes its recording, releases what the window holds;
  // once. No packet reaches the window afterwards.
  void Teardown();

  mcu::BoardSession& m_owner;
  sdk::CaptureSdk& m_sdk;
  AudioEvalView& m_view;
  OscTrace& m_osc;
  PacketHandOver m_handOver;
  Recording m_recording;
  EvalControls m_controls;
  bool m_selectorLocked = false;
  bool m_tornDown = false;
};

}  // namespace vexlo::audio
