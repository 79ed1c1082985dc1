// The audio window's capture: start and stop, the packet path from the SDK
// thread to the trace, and the recording's file.

#include <algorithm>
#include <cstring>

#include "core/audio/audio_eval.h"
#include "core/audio/signal_level.h"
#include "core/util/strfmt.h"

namespace vexlo::audio {

namespace text = eval_text;

void AudioEval::OnStart() { StartOrStop(true); }

void AudioEval::StartOrStop(bool byUser) {
  ReadControls();
  const bool starting = m_fields.start != 0;
  if (byUser && starting) SayWhenWithoutNumber(kLimitField);
  m_ok = 1;
  const std::uint32_t streamChannel = MonitoredChannel();
  m_fields.info.clear();
  m_captureFailed = false;
  if (starting) {
    StartCapture(streamChannel);
  } else {
    StopCapture();
  }
  if (m_ok != 0) {
    if (starting) {
      const double bytesPerSecond = capture::BytesPerSecond(m_params.bits, m_params.sampleRate);
      const double packetMs = bytesPerSecond > 0 ? m_params.packetSize * 1000.0 / bytesPerSecond : 0.0;
      StrAppendFormat(m_fields.info, text::kStartOkFmt, m_channelIndex, packetMs);
    } else {
      StrAppendFormat(m_fields.info, text::kStopOkFmt, m_channelIndex);
    }
  } else {
    m_fields.info += text::kCaptureError;
    m_captureFailed = true;
    ReleaseRecording();
  }
  ShowMembers();
}

void AudioEval::StartCapture(std::uint32_t streamChannel) {
  m_controls.selectFile = false;
  m_controls.saveToFile = false;
  m_controls.limitEdit = false;
  m_fields.seconds = 0;
  m_fields.dropShown = 0;
  m_dropCount.store(0, std::memory_order_relaxed);
  if (m_params.bits == 8 || m_params.bits == 16) {
    // Without a rate there is no byte rate to measure the jitter against.
    m_ticksPerByte = capture::TicksPerByte(m_counterFrequency, m_params.bits, m_params.sampleRate);
  }
  // A capture that counts no packet reports no time, not an earlier capture's.
  m_figures.Restart();
  m_partialSampleBytes = 0;
  m_fields.limit = std::clamp(m_fields.limit, kMinLimit, kMaxLimit);
  ShowMembers();
  if (m_fields.saveToFile != 0) m_fields.info += m_recording.Start() ? kAllocateText : kAllocationErrorText;
  m_controls.channelList = false;
  m_controls.setAllButton = false;
  m_osc.SetFullScale(m_params.bits == 8 ? 128.0 : 32768.0);
  m_osc.SetPoints(m_params.sampleRate / m_fields.periodDivider);
  m_osc.SetSyncOn(m_fields.sync);
  m_osc.SetReferenceLevel(0);
  m_osc.ResetTrace();
  m_history.Clear(m_params.bits == 8 ? 128.0 : 32768.0);
  m_ok &= m_sdk.TwRegisterAudioStreamCallback(&handover::StreamPort::Callback, &handover::StreamPort::Evaluation());
  (void)m_sdk.TwGetChannelCount();
  // A channel wired to stream past the board's own would be another board's.
  m_channelHandle = m_board.Own(streamChannel) ? m_sdk.TwChannelOpen(streamChannel) : 0;
  if (m_channelHandle == 0) {
    m_ok = 0;
  } else {
    m_ok &= m_sdk.TwStartAudioCapture(m_channelHandle);
  }
}

void AudioEval::StopCapture() {
  if (m_channelHandle != 0) {
    m_ok &= m_sdk.TwStopAudioCapture(m_channelHandle);
    m_sdk.TwChannelClose(m_channelHandle);
    m_channelHandle = 0;
  } else {
    m_ok = 0;
  }
  m_controls.selectFile = true;
  m_controls.saveToFile = !m_fields.filePath.empty();
  m_controls.limitEdit = true;

  // The counted packets' shortfall against the configured length; a
  // packet's trailing partial sample is no audio and counts as lost.
  const std::uint64_t byteTotal = m_figures.ByteTotal() - m_partialSampleBytes;
  const std::int64_t lost64 = static_cast<std::int64_t>(m_figures.Packets()) * m_params.packetSize -
                              static_cast<std::int64_t>(byteTotal);
  const auto lost = static_cast<std::int32_t>(static_cast<std::uint32_t>(lost64));
  if (m_fields.saveToFile != 0) {
    const bool written = WriteWavFile(m_fields.filePath, static_cast<std::uint32_t>(m_params.sampleRate),
                                      static_cast<std::uint32_t>(m_params.bits), m_recording.Recorded());
    m_fields.info += WriteResultText(written, m_recording.Bytes(), lost);
    m_captureFailed = m_captureFailed || !written;
  } else {
    StrAppendFormat(m_fields.info, text::kCapturedFmt, static_cast<std::int32_t>(static_cast<std::uint32_t>(byteTotal)),
                    lost);
  }
  // No counted packet, or no counter: no time, and no rate measured over it.
  const double seconds =
      m_figures.Packets() > 0 ? capture::TicksToSeconds(m_figures.Elapsed(), m_counterFrequency) : 0.0;
  StrAppendFormat(m_fields.info, text::kCapturedTimeFmt, seconds, m_figures.Rate(m_params.bits, seconds));
  ReleaseRecording();
  m_controls.channelList = true;
  m_controls.setAllButton = true;
}

void AudioEval::ReleaseRecording() {
  if (m_recording.Release()) m_fields.info += kFreeMemoryText;
}

// The cleared start field is shown first because StartOrStop begins with ReadControls and then
// branches on that field.
void AudioEval::StopFromPacket() {
  m_fields.start = 0;
  ShowMembers();
  StartOrStop(false);
}

// Returns 1 for a packet handed over and 0 for a dropped one. The length tests come before
// TakeSlot, so a packet refused for its length never takes the slot.
std::int32_t AudioEval::OnStreamData(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                                     std::uint64_t stamp) {
  // The slot is held from here until the UI thread has handled the packet,
  // so a packet never overwrites one being handled.
  if (length > sdk::kMaxPacketBytes || length == 0 || !m_handOver.TakeSlot()) {
    // Relaxed order is enough: the count is only displayed and guards no other data.
    m_dropCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  std::memcpy(m_packet.data(), data, length);
  m_packetStamp = stamp;
  // Bytes and stamp must be in place before Send, since OnStreamPacket reads both from the
  // members.
  m_handOver.Send(channel, length);
  return 1;
}

void AudioEval::OnStreamPacket(std::uint32_t channel, std::uint32_t length) {
  HandlePacket(channel, m_packet.data(), length, m_packetStamp);
}

void AudioEval::HandlePacket(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                             std::uint64_t stamp) {
  ReadControls();
  if (m_fields.start == 0) return;
  m_fields.dropShown = m_dropCount.load(std::memory_order_relaxed);
  if (channel != MonitoredChannel()) return;
  if (m_figures.TakeOrigin(stamp)) return;
  // Only whole samples are kept: a packet that ends in part of a sample
  // would shift every later sample of the recording by its odd bytes.
  const std::uint32_t sampleBytes = m_params.bits == 16 ? 2 : 1;
  const std::uint32_t partial = length % sampleBytes;
  if (m_fields.saveToFile != 0 && !m_recording.Store(data, length - partial)) {
    m_figures.CountWithoutBytes();
    StopFromPacket();
    return;
  }
  m_figures.Count(stamp, length, m_ticksPerByte);
  m_partialSampleBytes += partial;

  length = std::min(length, sdk::kMaxPacketBytes);
  std::optional<double> level;
  if (m_params.bits == 16) {
    const auto n = static_cast<std::int32_t>(length / 2);
    for (std::int32_t i = 0; i < n; ++i) {
      m_samples[i] = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    level = SignalLevel(n, 32768.0, m_samples.data());
    m_osc.FeedSamples(n, m_samples.data());
    m_history.Append({m_samples.data(), static_cast<std::size_t>(n)});
  } else if (m_params.bits == 8) {
    const auto n = static_cast<std::int32_t>(length);
    for (std::int32_t i = 0; i < n; ++i) m_samples[i] = static_cast<std::int16_t>(data[i] - 128);
    level = SignalLevel(n, 128.0, m_samples.data());
    m_osc.FeedSamples(n, m_samples.data());
    m_history.Append({m_samples.data(), static_cast<std::size_t>(n)});
  }
  if (level) {  // a width the window can read
    m_figures.SetLevel(*level);
    m_fields.levelText = StrFormat(text::kLevelFmt, *level);
    m_fields.seconds = m_figures.Seconds(m_params.bits, m_params.sampleRate);
  }
  if (m_fields.seconds >= m_fields.limit) {
    StopFromPacket();
  } else {
    ShowMembers();
  }
}

void AudioEval::SetPeriod(std::int32_t divider) {
  // Whatever was typed or ticked stays: the members are written back below.
  ReadControls();
  m_fields.periodDivider = divider;
  m_osc.SetPoints(m_params.sampleRate / divider);
  m_osc.ResetTrace();
  ShowMembers();
}

void AudioEval::OnSync() {
  ReadControls();
  m_osc.SetSyncOn(m_fields.sync);
  m_osc.ResetTrace();
  ShowMembers();
}

// The old path is dropped before the chooser opens, so cancelling leaves no file selected and
// turns the save control off.
void AudioEval::OnSelectFile() {
  m_fields.filePath.clear();
  const std::optional<std::filesystem::path> chosen = m_view.ChooseWaveFile();
  if (!chosen) {
    m_controls.saveToFile = false;
  } else if (!chosen->empty()) {
    SelectFile(*chosen);
  }
  ShowMembers();
}

void AudioEval::SelectFile(const std::filesystem::path& path) {
  m_fields.filePath = path;
  m_controls.saveToFile = true;
}

}  // namespace vexlo::audio
