#pragma once
// Settings of the simulated board. Every behaviour a test or a demo needs is
// a setting here; a scenario file (sim_scenario.h) sets the same values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/board/isp_instructions.h"

namespace vexlo::sim {

// "never" for a count of polls or operations.
inline constexpr std::int32_t kNever = -1;

struct McuSettings {
  std::array<std::uint8_t, 2> version{1, 12};  // major, minor
  std::uint8_t mezPresence = 1;                // 1 = mezzanine present
  std::uint8_t testA1 = 0x5A;
  std::uint8_t ack = 1;                        // level the MCU drives on the acknowledge line
  std::int32_t readyAfterPolls = 0;            // busy polls before 0xF5; kNever = silent MCU
  std::optional<std::uint8_t> echo;            // answered in place of the command echo

  // Programming mode (reset held low).
  static constexpr std::size_t kFlashBytes = board::kFlashBytes;
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashBytes, 0xFF);  // initial content
  std::uint8_t fuseLow = 0x62;
  std::uint8_t fuseHigh = 0xDF;
  std::uint8_t fuseExt = 0xF9;
  std::uint8_t lock = 0xFF;
  std::optional<std::uint8_t> progEcho;  // answered by Programming Enable in place of 0x53
  // Polls that find the chip busy after each kind of write; kNever = stays busy.
  // The defaults come close to a real chip's write times at one poll per ms.
  std::int32_t eraseBusyPolls = 9;
  std::int32_t pageBusyPolls = 4;
  std::int32_t fuseBusyPolls = 4;
};

enum class SignalKind { Sine, Square, Noise, Silence };

// What a channel's input sees. level is the peak in dBFS (0 = full scale).
struct SignalSettings {
  SignalKind kind = SignalKind::Sine;
  double frequency = 250.0;  // Hz; sine and square only
  double level = -6.0;
};

// A harmonic of a channel's sine: a sine at `order` times its frequency,
// phase-locked to it, `dbc` dB below (negative) or above it.
struct Harmonic {
  std::uint32_t order = 2;  // 2 to 50
  double dbc = -60.0;
};

// Another channel's tone leaking into this one: the source channel's
// fundamental (a sine at its frequency, with its delay) at `db` dB relative
// to the source's level.
struct Crosstalk {
  std::uint32_t source = 0;  // channel number on the same device
  double db = -60.0;
};

// What a channel's input sees: its signal, and the faults an analysis of the
// channel should find. Everything is added before the channel's gain
// (volume / 8), in fractions of full scale, then clipped and rounded.
struct ChannelSettings {
  SignalSettings signal;
  // Sine signal only; orders at or above half the sample rate are left out,
  // as the device's anti-alias filter would.
  std::vector<Harmonic> harmonics;
  // Gaussian white noise whose RMS is this many dB relative to a full-scale
  // sine's RMS (RMS = full scale * 10^(dB/20) / sqrt(2)); none when unset.
  // A pure function of the device frame and the channel number.
  std::optional<double> noiseDbfs;
  double dc = 0.0;  // offset, fraction of full scale (-1 to 1)
  // The sample at device frame n holds the signal at time (n - delay) / rate:
  // positive values make the channel late. Shifts the tone (sine or square,
  // harmonics included); the noise kind, the added noise and dc are not moved.
  double delaySamples = 0.0;
  std::vector<Crosstalk> crosstalk;
};

// A channel nobody configured: each gets its own tone, 250 Hz x (channel + 1),
// so that a mixed-up channel shows at once.
inline ChannelSettings DefaultChannelSettings(std::size_t channel) {
  ChannelSettings c;
  c.signal.frequency = 250.0 * static_cast<double>(channel + 1);
  return c;
}

struct DeviceSettings {
  bool gpioOpenFails = false;
  // A wiring fault: the MCU's data line shorted to the host's, so every byte
  // comes back in its own slot instead of the next one.
  bool misoShortToMosi = false;
  McuSettings mcu;

  // Audio. The SDK numbers the channels of all devices one after another:
  // device d's channel k is SDK channel k plus the channels of the devices
  // before it. Each device streams on a sample clock of its own.
  std::int32_t audioChannels = 8;
  bool deviceDetailFails = false;
  std::vector<std::uint32_t> channelOpenFails;  // the device's own channel indices whose open fails
  // Sample rates the device's channels refuse: setting one fails and the
  // channel keeps its rate.
  std::vector<std::uint32_t> refusedRates;
  std::vector<ChannelSettings> channels;        // missing entries: DefaultChannelSettings
};

// How a stamp's jitter is drawn (StreamSettings::stampJitterUs = J):
// kSymmetric: uniform in [-J, +J], a stamp as often early as late;
// kLate: a callback that runs late, never early: exponential lateness of
// mean J (most stamps a little late, a few far; cut off at 10 J).
enum class JitterShape { kSymmetric, kLate };

// How the audio streams arrive, for every channel. "Every N" counts packets
// from 1 (packet N, 2N, ...); 0 = never. When several hit one packet, a drop
// wins over empty, empty over oversize, oversize over short.
struct StreamSettings {
  // Packets come this many times faster than real time; their time stamps
  // still advance as in real time.
  double timeScale = 1.0;
  std::uint32_t stampJitterUs = 0;  // random offset on each stamp, of the shape below
  JitterShape stampJitterShape = JitterShape::kSymmetric;
  // Stamps advance (1 + ppm * 1e-6) times the nominal packet time: positive
  // values make the device's sample clock slow against the host counter.
  double clockDriftPpm = 0.0;
  std::uint32_t dropEvery = 0;      // not delivered; its audio is lost
  std::uint32_t shortEvery = 0;     // delivered shortBytes short; the rest is lost
  std::uint32_t shortBytes = 2;
  std::uint32_t emptyEvery = 0;     // delivered with length 0
  std::uint32_t oversizeEvery = 0;  // delivered with 8193 bytes
};

struct SdkSettings {
  bool initFails = false;
  // Number (from 1) of the first line operation (set, get, enable output)
  // that fails, counted over the whole board; 0 = none fails.
  std::uint64_t lineOpsFailFrom = 0;
  // How many line operations fail from there on; 0 = all of them.
  std::uint64_t lineOpsFailCount = 0;
  // The channel count the SDK reports; unset: the devices' channels added up.
  std::optional<std::int32_t> channelCount;
};

struct BoardSettings {
  std::int32_t boards = 1;
  std::vector<DeviceSettings> devices = std::vector<DeviceSettings>(2);
  SdkSettings sdk;
  StreamSettings stream;
};

}  // namespace vexlo::sim
