// The audio window's set-up: opening and closing, the channel list, the
// sampling parameters, the switch lines and the attenuation.

#include "core/audio/audio_eval.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/mcu/mcu_commands.h"
#include "core/platform/clock.h"
#include "core/util/field_texts.h"
#include "core/util/strfmt.h"

namespace vexlo::audio {

namespace text = eval_text;

namespace {

// Copied with memcpy because a field inside a byte buffer need not be aligned for a 32-bit read.
// The bytes are taken in the machine's own order.
std::int32_t Int32At(const std::uint8_t* p) {
  std::int32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The decimal number a list entry's text begins with.
std::optional<std::int32_t> LeadingNumber(const std::string& entry, std::size_t from = 0) {
  std::int32_t value = 0;
  // The clamp keeps the pointer inside the text: for an entry shorter than `from` the range is
  // empty and the result is nullopt.
  const char* first = entry.data() + std::min(from, entry.size());
  const auto [end, error] = std::from_chars(first, entry.data() + entry.size(), value);
  // Text after the digits is ignored, but a leading space or plus sign is not skipped and counts
  // as no number.
  if (error != std::errc() || end == first) return std::nullopt;
  return value;
}

// The channel number in a "Chan%d" entry.
std::optional<std::int32_t> ChannelOfEntry(const std::string& entry) {
  return LeadingNumber(entry, std::strlen("Chan"));
}

// The audio parameters a channel is read and written with, in that order.
struct ParamMember {
  std::uint32_t id;
  std::int32_t ChannelParams::*member;
};
// OnChannelChange() reads through this table and OnSetAllChan() writes through it, so a parameter
// added here is handled in both directions.
constexpr std::array<ParamMember, 5> kParamMembers = {{{sdk::kAudioSampleRate, &ChannelParams::sampleRate},
                                                       {sdk::kAudioBitsPerSample, &ChannelParams::bits},
                                                       {sdk::kAudioMono, &ChannelParams::mono},
                                                       {sdk::kAudioVolume, &ChannelParams::volume},
                                                       {sdk::kAudioPacketLength, &ChannelParams::packetSize}}};

// Guards the arrays sized kSwitchedChannels: a device may list more channels than they hold, so
// test this before indexing them by channel.
bool Switched(std::int32_t channel) { return channel >= 0 && channel < kSwitchedChannels; }

}  // namespace

std::uint32_t StreamChannelOf(std::int32_t channelIndex) {
  // The cast comes before the modulo so that a negative index still lands inside the map. Channels
  // past the end wrap round: index kSwitchedChannels uses the entry of channel 0.
  return kStreamChannelMap[static_cast<std::uint32_t>(channelIndex) % kSwitchedChannels];
}

AudioEval::AudioEval(mcu::BoardSession& owner, sdk::TwHandle deviceHandle, AudioEvalView& view, OscTrace& osc,
                     handover::PacketHandOver::Waker& waker)
    : m_deviceHandle(deviceHandle),
      m_owner(owner),
      m_sdk(owner.Sdk()),
      m_view(view),
      m_osc(osc),
      m_handOver(waker, *this) {
  m_channelAttenuation.fill(kNoAttenuation);
}

AudioEval::~AudioEval() { Teardown(); }

std::int32_t AudioEval::DeviceChannels() const {
  return Int32At(m_deviceDetail.data() + sdk::kDeviceDetailChannelsOffset);
}

bool AudioEval::OnInitDialog() {
  m_counterFrequency = platform::CounterFrequency();
  if (m_sdk.TwGetDeviceDetail(m_deviceHandle, m_deviceDetail.data()) == 0) {
    m_view.ShowMessage(text::kDeviceDetailError);
    OnCancel();
    return false;
  }
  const std::int32_t channels = DeviceChannels();
  if (channels <= 0) {
    m_view.ShowMessage(text::kNoAudioChannels);
    OnCancel();
    return false;
  }
  std::string problem;
  const auto board = capture::FindBoardChannels(m_sdk, m_deviceHandle, problem);
  if (!board) {
    m_view.ShowMessage(StrFormat(text::kBoardChannelsFmt, problem.c_str()));
    OnCancel();
    return false;
  }
  m_board = *board;
  m_fields.channelEntries.clear();
  for (std::int32_t n = 0; n < channels; ++n) m_fields.channelEntries.push_back(StrFormat(text::kChannelEntryFmt, n));
  std::sort(m_fields.channelEntries.begin(), m_fields.channelEntries.end());
  m_fields.info = StrFormat(text::kFoundFmt, channels, m_sdk.TwGetChannelCount());
  m_owner.LockBoardSelector();
  m_selectorLocked = true;
  handover::StreamPort::Evaluation().Attach(*this);
  m_fields.periodDivider = 10;
  m_channelAttenuation.fill(kNoAttenuation);
  SelectChannel(0);
  ShowMembers();
  OnChannelChange();
  ShowMembers();
  return true;
}

std::vector<std::int32_t> AudioEval::ListedChannels() const {
  std::vector<std::int32_t> channels;
  for (const std::string& entry : m_fields.channelEntries) {
    // Entries without a number are left out, so a position in this result need not be a position
    // in the list.
    if (const auto channel = ChannelOfEntry(entry)) channels.push_back(*channel);
  }
  return channels;
}

bool AudioEval::SelectChannel(std::int32_t channel) {
  for (std::size_t i = 0; i < m_fields.channelEntries.size(); ++i) {
    // An entry without a number compares unequal to any channel. When nothing matches, both the
    // selection and m_channelIndex stay as they were.
    if (ChannelOfEntry(m_fields.channelEntries[i]) == channel) {
      m_fields.channelSelection = static_cast<std::int32_t>(i);
      m_channelIndex = channel;
      return true;
    }
  }
  return false;
}

void AudioEval::ReadControls() {
  // Cleared first because the view only sets bits for fields without a number; old bits would
  // bring the message up again for a field since corrected.
  m_fields.fieldsWithoutNumber = 0;
  m_view.ReadFields();
  // With no valid selection the channel last acted on stays in force.
  if (m_fields.channelSelection >= 0 && static_cast<std::size_t>(m_fields.channelSelection) < m_fields.channelEntries.size()) {
    if (const auto channel = ChannelOfEntry(m_fields.channelEntries[m_fields.channelSelection])) m_channelIndex = *channel;
  }
}

// Only the handlers the user runs on a field ask: the packet path reads the
// controls for every packet, and a field being typed in just keeps its value.
bool AudioEval::SayWhenWithoutNumber(std::uint32_t fields) {
  if ((m_fields.fieldsWithoutNumber & fields) == 0) return false;
  m_view.ShowMessage(field_text::kEnterPositiveInteger);
  return true;
}

void AudioEval::OnChannelChange() {
  ReadControls();
  m_channelHandle = m_sdk.TwChannelOpen(m_board.Sdk(static_cast<std::uint32_t>(m_channelIndex)));
  if (m_channelHandle == 0) {
    m_channelStatus.reset();
    m_fields.info = text::kChannelOpenError;
    ShowMembers();
    return;
  }
  m_ok = 1;
  m_ok &= m_sdk.TwGetChannelDetail(m_channelHandle, m_channelDetail.data());
  m_ok &= ReadParams(m_channelHandle);
  m_sdk.TwChannelClose(m_channelHandle);
  m_channelHandle = 0;

  m_fields.info = StrFormat(text::kSelectChannelFmt, m_channelIndex,
                     Int32At(m_channelDetail.data() + sdk::kChannelDetailChannelsOffset), m_params.sampleRate, m_params.bits,
                     m_params.mono, m_params.volume, m_params.packetSize, m_ok);
  m_channelStatus = m_ok;
  ShowParams();

  if (m_gpio != 0) m_sdk.TwGPIOClose(m_gpio);
  m_gpio = m_sdk.TwGPIOOpen(m_deviceHandle);
  const auto readLine = [this](const std::array<std::uint32_t, kSwitchedChannels>& lines, std::int32_t& member) {
    // Without a block or a line for the channel, the read counts as failed
    // and the box shows off rather than another channel's state.
    if (m_gpio == 0 || !Switched(m_channelIndex)) {
      m_ok = 0;
      member = 0;
      return;
    }
    m_ok &= m_sdk.TwGPIOGetBits(m_gpio, lines[m_channelIndex], 1, &m_gpioValue);
    member = static_cast<std::int32_t>(m_gpioValue & 1);
  };
  readLine(kGainSwLines, m_fields.gainSw);
  readLine(kMicOnLines, m_fields.micOn);
  m_fields.attenuation = Switched(m_channelIndex) ? m_channelAttenuation[m_channelIndex] : kNoAttenuation;
  ShowMembers();
}

std::int32_t AudioEval::ReadParams(sdk::TwHandle channel) {
  std::int32_t ok = 1;
  for (const auto& [id, member] : kParamMembers) {
    auto value = static_cast<std::uint32_t>(m_params.*member);
    ok &= m_sdk.TwGetAudioPara(channel, id, &value);
    m_params.*member = static_cast<std::int32_t>(value);
  }
  return ok;
}

void AudioEval::ShowParams() {
  // The first rate entry whose text begins with the rate; none keeps the selection.
  const std::string rate = StrFormat("%d", m_params.sampleRate);
  for (std::size_t i = 0; i < text::kRateEntries.size(); ++i) {
    if (std::string_view(text::kRateEntries[i]).starts_with(rate)) {
      m_fields.rateSelection = static_cast<std::int32_t>(i);
      break;
    }
  }
  const std::int32_t bitsPosition = m_params.bits / 8 - 1;
  m_fields.bitsSelection =
      bitsPosition >= 0 && bitsPosition < static_cast<std::int32_t>(text::kBitsEntries.size()) ? bitsPosition : -1;
  m_fields.volumeEntry = static_cast<std::uint32_t>(m_params.volume);
  m_fields.packetSizeEntry = static_cast<std::uint32_t>(m_params.packetSize);
}

void AudioEval::OnSetAllChan() {
  ReadControls();
  SayWhenWithoutNumber(kVolumeField | kPacketLengthField);
  // No entry selected keeps the value last read.
  if (m_fields.rateSelection >= 0 && static_cast<std::size_t>(m_fields.rateSelection) < text::kRateEntries.size()) {
    m_params.sampleRate = LeadingNumber(text::kRateEntries[m_fields.rateSelection]).value_or(m_params.sampleRate);
  }
  if (m_fields.bitsSelection >= 0 && static_cast<std::size_t>(m_fields.bitsSelection) < text::kBitsEntries.size()) {
    m_params.bits = 8 * m_fields.bitsSelection + 8;
  }
  m_params.volume = static_cast<std::int32_t>(m_fields.volumeEntry & 0x0F);
  m_fields.volumeEntry = static_cast<std::uint32_t>(m_params.volume);
  m_params.packetSize = static_cast<std::int32_t>(std::min(m_fields.packetSizeEntry, sdk::kMaxPacketBytes));
  m_fields.packetSizeEntry = static_cast<std::uint32_t>(m_params.packetSize);

  m_ok = 1;
  for (std::int32_t n = 0; n < DeviceChannels(); ++n) {
    m_channelHandle = m_sdk.TwChannelOpen(m_board.Sdk(static_cast<std::uint32_t>(n)));
    if (m_channelHandle == 0) {
      m_ok = 0;
      continue;
    }
    for (const auto& [id, member] : kParamMembers) {
      m_ok &= m_sdk.TwSetAudioPara(m_channelHandle, id, static_cast<std::uint32_t>(m_params.*member));
    }
    m_sdk.TwChannelClose(m_channelHandle);
    m_channelHandle = 0;
  }
  // A refused value leaves the device as it was: the window goes on with
  // what the selected channel has now, so the packet time, the limit and a
  // recording's header are the stream's own.
  if (m_ok == 0) {
    m_channelHandle = m_sdk.TwChannelOpen(m_board.Sdk(static_cast<std::uint32_t>(m_channelIndex)));
    if (m_channelHandle != 0) {
      (void)ReadParams(m_channelHandle);
      m_sdk.TwChannelClose(m_channelHandle);
      m_channelHandle = 0;
    }
    ShowParams();
  }
  m_fields.info = m_ok != 0 ? text::kSetParamsOk : text::kSetParamsError;
  ShowMembers();
}

// Shared by the Gain_SW and Mic_ON handlers: `lines` gives the line for each channel, `state` the
// field with the wanted setting, and `okFmt` takes the line and the value sent.
void AudioEval::SetSwitchLine(const std::array<std::uint32_t, kSwitchedChannels>& lines,
                              std::int32_t AudioEvalFields::*state, const char* okFmt) {
  m_ok = 1;
  ReadControls();
  m_gpioValue = m_fields.*state != 0 ? 1 : 0;
  // Channels beyond the tables have no line to switch.
  const bool switched = Switched(m_channelIndex);
  if (m_gpio == 0 || !switched) {
    m_ok = 0;
  } else {
    m_ok &= m_sdk.TwGPIOSetBits(m_gpio, lines[m_channelIndex], 1, &m_gpioValue);
  }
  // Indexing `lines` is within bounds here: m_ok can be non-zero only if the channel passed the
  // Switched() test above.
  m_fields.info = m_ok != 0 ? StrFormat(okFmt, static_cast<int>(lines[m_channelIndex]), static_cast<int>(m_gpioValue))
                     : text::kUpdateError;
  ShowMembers();
}

void AudioEval::OnGainSw() { SetSwitchLine(kGainSwLines, &AudioEvalFields::gainSw, text::kGainSwOkFmt); }

void AudioEval::OnMicOn() { SetSwitchLine(kMicOnLines, &AudioEvalFields::micOn, text::kMicOnOkFmt); }

void AudioEval::OnSetAttenuation() {
  m_ok = 1;
  ReadControls();
  SayWhenWithoutNumber(kAttenuationField);
  // Limited before it is narrowed to a byte for the MCU, and kept in the field so that the window
  // shows the value used.
  m_fields.attenuation = std::min(m_fields.attenuation, mcu::kMaxAttenuation);
  // The MCU keeps an attenuation for the switched channels only.
  std::int32_t linkOk = 0;
  // linkOk stays 0 when this is skipped, so a missing GPIO block or a channel without a remembered
  // attenuation ends in the update error.
  if (m_gpio != 0 && Switched(m_channelIndex)) {
    const std::array<std::uint8_t, 2> data = {static_cast<std::uint8_t>(m_channelIndex),
                                              static_cast<std::uint8_t>(m_fields.attenuation)};
    std::array<std::uint8_t, 2> reply{};
    // The reply needs a buffer, but its bytes are not looked at; the transaction's result alone
    // decides.
    linkOk = mcu::McuTransaction(m_owner.Link(), m_gpio, mcu::SET_SINGLE_CHANNEL_VOLUME, data.data(),
                                 reply.data());
  }
  m_ok &= linkOk;
  if (m_ok != 0) {
    // Stored only after the MCU accepted it, because OnChannelChange() shows this value when the
    // channel is selected again.
    m_channelAttenuation[m_channelIndex] = m_fields.attenuation;
    m_fields.info = text::kAttenuationOk;
  } else {
    m_fields.info = text::kUpdateError;
  }
  ShowMembers();
}

void AudioEval::OnTestAllChan() {
  ReadControls();
  // The test takes the SDK's stream for itself: a capture of this window
  // would get no packet while it runs, so it is stopped first (its file
  // written), and the info box says so.
  if (Capturing()) {
    m_fields.start = 0;
    ShowMembers();
    StartOrStop(false);
    m_fields.info += text::kStoppedForTestAll;
    ShowMembers();
  }
  // The test runs to the limit. No field is shown again afterwards, so a
  // refused limit field shows the limit kept now, before the test starts.
  if (SayWhenWithoutNumber(kLimitField)) ShowMembers();
  m_view.RunTestAllDialog();
}

// The analysis window looks at this window's capture while it runs, and
// captures by itself when none does.
void AudioEval::OnAnalyze() {
  // Brings m_channelIndex up to date, from which MonitoredChannel() derives the stream to look at.
  ReadControls();
  m_view.RunAnalysisDialog();
}

void AudioEval::OnCancel() {
  // The teardown reads and writes the controls, so it must run before the view ends the window.
  Teardown();
  m_view.EndDialog();
}

void AudioEval::Teardown() {
  // Both OnCancel() and the destructor come here. The flag is set before any work, so a second or
  // nested call does nothing.
  if (m_tornDown) return;
  m_tornDown = true;
  ReadControls();
  if (m_fields.start != 0) {
    // The cleared box is written back at once, so that a later read of the controls does not bring
    // the old tick back.
    m_fields.start = 0;
    ShowMembers();
    StartOrStop(false);  // the stop path, with the recording's write
  }
  // Released only after the stop path above, which still needs the recorded samples to write the
  // file.
  m_recording.Release();
  if (m_channelHandle != 0) {
    m_sdk.TwChannelClose(m_channelHandle);
    m_channelHandle = 0;
  }
  if (m_gpio != 0) {
    m_sdk.TwGPIOClose(m_gpio);
    m_gpio = 0;
  }
  if (m_selectorLocked) {
    m_owner.UnlockBoardSelector();
    m_selectorLocked = false;
  }
  // First free any SDK thread waiting for us, then wait for those inside.
  m_handOver.Close();
  // In the other order this could hang: Detach() would wait on the UI thread for an SDK thread
  // that is itself waiting for the UI thread to take its packet.
  handover::StreamPort::Evaluation().Detach(*this);
}

}  // namespace vexlo::audio
