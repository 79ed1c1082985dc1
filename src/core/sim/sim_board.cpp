/*
 * Turns GPIO calls into line levels for a simulated MCU and hands audio calls to SimAudio. Each
 * device keeps a latch and a word of driven lines, and Levels merges them with what the MCU puts
 * out. A call that changes either word ends in Propagate, which shows the MCU its inputs and then
 * reports changed link lines to the observer. GPIO handles reach devices through m_blocks, so
 * several blocks may act on the same lines.
 */
#include "core/sim/sim_board.h"

#include <optional>

#include "core/platform/clock.h"

namespace vexlo::sim {

namespace {

constexpr sdk::TwHandle kDeviceHandleBase = 0xD000;
constexpr std::uint64_t kLinkLines = (1ULL << line::kSck) | (1ULL << line::kMiso) |
                                     (1ULL << line::kMosi) | (1ULL << line::kCs) |
                                     (1ULL << line::kAck) | (1ULL << line::kReset);

bool Bit(std::uint64_t word, unsigned n) { return ((word >> n) & 1) != 0; }

// Checking first before the subtraction keeps kGpioLines - first from wrapping. With 64 lines,
// first 60 allows a count of 4 but not 5.
bool RangeValid(std::uint32_t first, std::uint32_t count) {
  return count >= 1 && count <= 32 && first < kGpioLines && count <= kGpioLines - first;
}

// Shifting a 64-bit value by 64 is undefined, hence the separate case. First 4 and count 3 give 7
// << 4 = 0x70.
std::uint64_t RangeMask(std::uint32_t first, std::uint32_t count) {
  return ((count == 64 ? ~0ULL : ((1ULL << count) - 1)) << first);
}

}  // namespace

struct SimBoard::Device {
  explicit Device(const DeviceSettings& s) : settings(s), mcu(s.mcu) {}

  // Levels on the lines right now.
  std::uint64_t Levels() const {
    std::uint64_t undriven = ~outputs;
    std::uint64_t fromChip = undriven;  // pull-ups
    // With the short set, MISO repeats what the host drives on MOSI and the MCU's own answer is
    // lost.
    const bool miso = settings.misoShortToMosi ? Bit(latch & outputs, line::kMosi) : mcu.Miso();
    if (!miso) fromChip &= ~(1ULL << line::kMiso);
    if (!mcu.Ack()) fromChip &= ~(1ULL << line::kAck);
    return (latch & outputs) | (fromChip & undriven);
  }

  DeviceSettings settings;
  SimMcu mcu;
  std::uint64_t latch = 0;    // levels the host writes
  std::uint64_t outputs = 0;  // lines the host drives; all inputs at power-up
  LineObserver* observer = nullptr;
  std::uint64_t observed = 0;  // link line levels last reported to the observer
};

SimBoard::SimBoard(BoardSettings settings)
    : m_settings(std::move(settings)), m_audio(std::make_unique<SimAudio>(m_settings)) {
  for (const DeviceSettings& d : m_settings.devices) {
    m_devices.push_back(std::make_unique<Device>(d));
    // The MCU starts out assuming a low clock, while undriven lines read high. Passing on the
    // power-up levels now, with chip select high, keeps that difference from counting as a clock
    // edge in a later frame.
    Propagate(*m_devices.back());
  }
}

// Defined here because Device is incomplete in the header. m_audio is declared last and so
// destroyed first, which ends its threads before the devices go.
SimBoard::~SimBoard() = default;

sdk::TwFlag SimBoard::TwInitSDK() {
  ++m_calls.init;
  m_open = !m_settings.sdk.initFails;
  if (m_open) m_audio->Open();
  return m_open ? 1 : 0;
}

void SimBoard::TwUninitSDK() {
  ++m_calls.uninit;
  m_open = false;
  // The handles die, but latches and directions stay, so the lines keep their levels. m_nextGpio
  // runs on, so a stale handle does not match a block opened later.
  m_blocks.clear();
  m_audio->Close();
}

std::int32_t SimBoard::TwGetBoardCount() {
  ++m_calls.boardCount;
  return m_open ? m_settings.boards : 0;
}

std::int32_t SimBoard::TwGetDeviceCount() {
  ++m_calls.deviceCount;
  return m_open ? static_cast<std::int32_t>(m_devices.size()) : 0;
}

sdk::TwHandle SimBoard::TwGetDeviceHandle(std::uint32_t deviceIndex) {
  if (!m_open || deviceIndex >= m_devices.size()) return 0;
  return kDeviceHandleBase + deviceIndex;
}

std::optional<std::size_t> SimBoard::DeviceIndexOf(sdk::TwHandle device) const {
  if (!m_open || device < kDeviceHandleBase || device - kDeviceHandleBase >= m_devices.size()) {
    return std::nullopt;
  }
  return device - kDeviceHandleBase;
}

sdk::TwHandle SimBoard::TwGPIOOpen(sdk::TwHandle device) {
  ++m_calls.gpioOpen;
  const std::optional<std::size_t> index = DeviceIndexOf(device);
  if (!index || m_devices[*index]->settings.gpioOpenFails) return 0;
  const sdk::TwHandle handle = m_nextGpio++;
  m_blocks.push_back({handle, *index});
  return handle;
}

void SimBoard::TwGPIOClose(sdk::TwHandle gpio) {
  ++m_calls.gpioClose;
  std::erase_if(m_blocks, [gpio](const Block& b) { return b.handle == gpio; });
}

int SimBoard::OpenGpioBlocks() const { return static_cast<int>(m_blocks.size()); }

SimBoard::Device* SimBoard::DeviceOf(sdk::TwHandle gpio) {
  for (const Block& b : m_blocks) {
    if (b.handle == gpio) return m_devices[b.device].get();
  }
  return nullptr;
}

// Runs before the handle and range checks, so a call with bad arguments uses up a number too. From
// 5 with count 2, calls 5 and 6 fail and call 7 works again.
bool SimBoard::LineOpAllowed() {
  const std::uint64_t n = ++m_calls.lineOps;
  const SdkSettings& s = m_settings.sdk;
  if (s.lineOpsFailFrom == 0 || n < s.lineOpsFailFrom) return true;
  return s.lineOpsFailCount != 0 && n - s.lineOpsFailFrom >= s.lineOpsFailCount;
}

// fromCall counts from construction, not from now: the next line operation is number lineOps + 1.
void SimBoard::InjectLineOpFailures(std::uint64_t fromCall, std::uint64_t count) {
  m_settings.sdk.lineOpsFailFrom = fromCall;
  m_settings.sdk.lineOpsFailCount = count;
}

// Lets the MCU see the new input levels, then tells the observer what changed.
void SimBoard::Propagate(Device& d) {
  std::uint64_t levels = d.Levels();
  d.mcu.OnInputs(Bit(levels, line::kSck), Bit(levels, line::kMosi), Bit(levels, line::kCs),
                 Bit(levels, line::kReset));
  // Read again, because an input edge may have made the MCU change MISO.
  levels = d.Levels();
  if (d.observer != nullptr && ((levels ^ d.observed) & kLinkLines) != 0) {
    d.observed = levels;
    d.observer->OnLines(platform::CounterNow(), levels);
  }
}

sdk::TwFlag SimBoard::TwGPIOEnableOutput(sdk::TwHandle gpio, std::uint32_t first,
                                         std::uint32_t count, std::uint32_t output) {
  if (!LineOpAllowed()) return 0;
  Device* d = DeviceOf(gpio);
  if (d == nullptr || !RangeValid(first, count)) return 0;
  const std::uint64_t mask = RangeMask(first, count);
  // A change of direction can itself make an edge: an output shows its latch bit, which starts at
  // 0, and an input returns to the pull-up or the chip. Setting the chip select latch high before
  // enabling that line avoids opening a frame.
  d->outputs = output != 0 ? (d->outputs | mask) : (d->outputs & ~mask);
  Propagate(*d);
  return 1;
}

sdk::TwFlag SimBoard::TwGPIOSetBits(sdk::TwHandle gpio, std::uint32_t first, std::uint32_t count,
                                    const std::uint32_t* value) {
  if (!LineOpAllowed()) return 0;
  Device* d = DeviceOf(gpio);
  if (d == nullptr || value == nullptr || !RangeValid(first, count)) return 0;
  const std::uint64_t mask = RangeMask(first, count);
  d->latch = (d->latch & ~mask) | ((static_cast<std::uint64_t>(*value) << first) & mask);
  Propagate(*d);
  return 1;
}

sdk::TwFlag SimBoard::TwGPIOGetBits(sdk::TwHandle gpio, std::uint32_t first, std::uint32_t count,
                                    std::uint32_t* value) {
  if (!LineOpAllowed()) return 0;
  Device* d = DeviceOf(gpio);
  if (d == nullptr || value == nullptr || !RangeValid(first, count)) return 0;
  *value = static_cast<std::uint32_t>((d->Levels() & RangeMask(first, count)) >> first);
  return 1;
}

const SimMcu& SimBoard::Mcu(std::size_t device) const { return m_devices.at(device)->mcu; }

bool SimBoard::LineLevel(std::size_t device, unsigned line) const {
  return Bit(m_devices.at(device)->Levels(), line);
}

bool SimBoard::IsOutput(std::size_t device, unsigned line) const {
  return Bit(m_devices.at(device)->outputs, line);
}

void SimBoard::SetLineObserver(std::size_t device, LineObserver* observer) {
  Device& d = *m_devices.at(device);
  d.observer = observer;
  if (observer != nullptr) {
    // The current levels become the baseline, so changes made while no observer was attached are
    // not reported later.
    d.observed = d.Levels();
    observer->OnLines(platform::CounterNow(), d.observed);
  }
}

sdk::TwFlag SimBoard::TwGetDeviceDetail(sdk::TwHandle device, std::uint8_t* detail) {
  const std::optional<std::size_t> index = DeviceIndexOf(device);
  if (!index || detail == nullptr) return 0;
  const DeviceSettings& settings = m_devices[*index]->settings;
  if (settings.deviceDetailFails) return 0;
  WriteDeviceDetail(settings, static_cast<std::uint32_t>(*index), detail);
  return 1;
}

// This and the audio calls below leave m_open alone: it belongs to one thread, while they may come
// from any. SimAudio keeps its own open state under its mutex.
sdk::TwFlag SimBoard::TwGetChannelDetail(sdk::TwHandle channel, std::uint8_t* detail) {
  return m_audio->ChannelDetail(channel, detail);
}

std::int32_t SimBoard::TwGetChannelCount() { return m_audio->ChannelCount(); }

sdk::TwHandle SimBoard::TwChannelOpen(std::uint32_t channelIndex) { return m_audio->ChannelOpen(channelIndex); }

void SimBoard::TwChannelClose(sdk::TwHandle channel) { m_audio->ChannelClose(channel); }

sdk::TwFlag SimBoard::TwGetAudioPara(sdk::TwHandle channel, std::uint32_t id, std::uint32_t* value) {
  return m_audio->GetParam(channel, id, value);
}

sdk::TwFlag SimBoard::TwSetAudioPara(sdk::TwHandle channel, std::uint32_t id, std::uint32_t value) {
  return m_audio->SetParam(channel, id, value);
}

sdk::TwFlag SimBoard::TwRegisterAudioStreamCallback(sdk::TwAudioStreamCallback callback, void* context) {
  return m_audio->RegisterCallback(callback, context);
}

sdk::TwFlag SimBoard::TwStartAudioCapture(sdk::TwHandle channel) { return m_audio->Start(channel); }

sdk::TwFlag SimBoard::TwStopAudioCapture(sdk::TwHandle channel) { return m_audio->Stop(channel); }

}  // namespace vexlo::sim
