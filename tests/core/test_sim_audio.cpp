// Audio channels of the simulated board: parameters, detail records, the
// packet generator, and captures delivered from the board's threads,
// including stops while a callback waits for the stopping thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "core/platform/clock.h"
#include "core/sim/sim_audio.h"
#include "core/sim/sim_board.h"

namespace vexlo {
namespace {

using sim::AudioParams;
using sim::ChannelSettings;
using sim::GeneratePacket;
using sim::SignalKind;

// Only against a hang: a broken stop would otherwise block the run forever.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Copies through memcpy because the field sits at a byte offset in a plain buffer; a cast pointer
// could be misaligned there. The bytes are taken in the host's order.
std::int32_t Int32At(const std::uint8_t* p) {
  std::int32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Channel `channel` of a device whose channels all have their default settings.
sim::ChannelSignal DefaultChannel(std::uint32_t channel) { return sim::ResolveChannel(sim::DeviceSettings{}, channel); }

// A channel with these settings and no crosstalk.
sim::ChannelSignal Alone(const ChannelSettings& settings, std::uint32_t channel = 0) {
  // Crosstalk keeps its default here, so nothing from a neighbouring channel is mixed in. Use
  // ResolveChannel instead where a test sets crosstalk, as the late-start test does.
  sim::ChannelSignal signal;
  signal.settings = settings;
  signal.channel = channel;
  return signal;
}

// Packet `packet` of a capture that began at device frame `firstFrame`.
std::vector<std::uint8_t> Generate(const sim::ChannelSignal& channel, const AudioParams& params,
                                   std::uint64_t packet, std::size_t length, std::uint64_t firstFrame = 0) {
  // The size of this buffer tells the generator how many bytes to make. It is given apart from
  // params.packetLength, so a test can ask for six packets in one run, or for the 990 bytes of a
  // shortened one.
  std::vector<std::uint8_t> out(length);
  GeneratePacket(channel, params, firstFrame, packet, out);
  return out;
}
std::vector<std::uint8_t> Generate(const ChannelSettings& channel, const AudioParams& params,
                                   std::uint64_t packet, std::size_t length) {
  return Generate(Alone(channel), params, packet, length);
}

// Decodes bytes that are low byte first: FF 7F gives 32767, and 01 80 gives 0x8001, which the cast
// turns into -32767. Halving the size drops a trailing odd byte.
std::vector<std::int16_t> Samples16(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return out;
}

// Sets the base signal and leaves harmonics, added noise, offset, delay and crosstalk at their
// defaults. The level is in dB below full scale, so 0 peaks at 32767 and -6 near 16422.
ChannelSettings Signal(SignalKind kind, double frequency, double level) {
  ChannelSettings c;
  c.signal = {kind, frequency, level};
  return c;
}

// Counter ticks of `bytes` of audio at the parameters' byte rate.
double Ticks(const AudioParams& p, double bytes) {
  // For example, 4096 bytes at 48 kHz, 16 bits and mono are 4096 / 96000 s, about 42.67 ms, or
  // some 426667 ticks of a 10 MHz counter. The result keeps its fraction, which is why comparisons
  // with whole-tick stamps allow a tick or two.
  return bytes * static_cast<double>(platform::CounterFrequency()) / static_cast<double>(p.ByteRate());
}

// What the stream callback received; the test's stand-in for a dialog.
struct Recorder {
  // One delivery. The bytes are copied so that they outlive the callback; stamp is the time the
  // board put on the packet, while arrival is the counter as read on entering the callback.
  struct Packet {
    std::uint32_t channel;
    std::vector<std::uint8_t> bytes;
    std::int64_t stamp;
    std::int64_t arrival;
    std::thread::id thread;
  };

  // Static, so that it can be registered as a plain function pointer; the Recorder travels as the
  // context. It counts the call, runs the hook without the lock, and stores the packet last.
  static std::int32_t Callback(std::uint32_t channel, const std::uint8_t* data, std::uint32_t length,
                               void* context, std::uint32_t low, std::uint32_t high) {
    auto& r = *static_cast<Recorder*>(context);
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined;
    // high 1 and low 5 give 4294967301. The counter is read here, ahead of the hook, so a hook
    // that blocks does not make the arrival look later.
    Packet p{channel, std::vector<std::uint8_t>(data, data + length),
             static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low),
             platform::CounterNow(), std::this_thread::get_id()};
    std::size_t number = 0;
    {
      std::lock_guard lock(r.mutex);
      // Numbers start at 1 and are taken under the lock because several capture threads may be in
      // here at once. The local copy stays right when another thread raises calls. The lock ends
      // before the hook, so a hook that waits does not keep other threads from recording.
      number = ++r.calls;
    }
    // The hook runs before the packet shows, so a test that saw the packet
    // knows that the hook is done with the board.
    if (r.onPacket) r.onPacket(number);
    {
      std::lock_guard lock(r.mutex);
      // Storage follows the order in which hooks finish, not the order of the numbers: a packet
      // held at the gate lands behind those that came after it.
      r.packets.push_back(std::move(p));
    }
    r.changed.notify_all();
    return 1;
  }

  // Runs done with the mutex held, so the predicate must work on the vector it is given and never
  // call Taken(), which would lock again. It is tested before the first wait, so packets that are
  // already there count. False means the guard time ran out.
  template <class Done>
  bool WaitUntil(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kHangGuard, [&] { return done(packets); });
  }
  // Compares with at least count, because further packets may arrive before the waiting thread
  // wakes up.
  bool WaitFor(std::size_t count) {
    return WaitUntil([count](const std::vector<Packet>& p) { return p.size() >= count; });
  }

  // Hands out a copy, so the caller can walk through it while capture threads go on appending to
  // the original.
  std::vector<Packet> Taken() {
    std::lock_guard lock(mutex);
    return packets;
  }

  std::function<void(std::size_t number)> onPacket;  // set before a capture starts
  std::mutex mutex;
  std::condition_variable changed;
  // Callbacks entered so far, which can be ahead of packets.size() while a hook runs. Tests that
  // loop over cases reset both, otherwise a hook waiting for number n would miss its moment in the
  // second case.
  std::size_t calls = 0;
  std::vector<Packet> packets;
};

// The UI thread as a synchronous hand-over sees it: a callback that enters
// waits until the UI thread opens the gate.
struct Gate {
  // Announces itself before waiting, so the test thread can tell that the callback is really held.
  // There is no time limit here: whoever uses the gate must open it, or the capture thread never
  // ends.
  void EnterAndWait() {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  // The flag stays set after the callback has left, so it means that someone has entered since the
  // last reset, not that someone is still inside.
  bool WaitInside() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kHangGuard, [&] { return inside; });
  }
  // An opened gate stays open, and later callers of EnterAndWait pass straight through. A test
  // that uses it again has to reset both flags while no capture thread is running.
  void Open() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool open = false;
};

// Which packet of its capture each arrival carries, found by its bytes
// (captures of one channel send the same bytes from packet 0 on), sorted:
// arrivals of two captures may interleave around a restart.
std::vector<std::uint64_t> PacketIndices(const std::vector<Recorder::Packet>& packets,
                                         const ChannelSettings& channel, const AudioParams& params) {
  std::vector<std::uint64_t> indices;
  for (const auto& packet : packets) {
    // Regenerates packet 0, 1, 2 and so on until the bytes agree; 1000 stands for no match and
    // makes the later comparison fail. This needs a signal that does not repeat: with a periodic
    // tone a later packet could equal an earlier one and get the lower index.
    std::uint64_t k = 0;
    while (k < 1000 && packet.bytes != Generate(channel, params, k, packet.bytes.size())) ++k;
    indices.push_back(k);
  }
  std::sort(indices.begin(), indices.end());
  return indices;
}

// The sorted packet indices of captures that sent counts[i] packets each.
std::vector<std::uint64_t> CapturesOf(std::initializer_list<std::size_t> counts) {
  // Builds the expected side for PacketIndices. Counts of 3 and 4 give 0, 0, 1, 1, 2, 2, 3: both
  // captures start at packet 0, and sorting removes the order in which they interleaved.
  std::vector<std::uint64_t> indices;
  for (std::size_t n : counts) {
    for (std::uint64_t k = 0; k < n; ++k) indices.push_back(k);
  }
  std::sort(indices.begin(), indices.end());
  return indices;
}

// Fixture for tests that stream. Make opens a board and registers rec, the test starts captures
// whose threads fill rec, and board.reset() joins those threads. Exact counts and full contents
// are checked after that reset, since until then another packet may come in.
class SimAudioBoard : public ::testing::Test {
 protected:
  // Captures run a thousand times faster than real time.
  static sim::BoardSettings Fast() {
    sim::BoardSettings s;
    // At this scale a default packet of about 42.67 ms of audio is due every 43 microseconds or
    // so.
    s.stream.timeScale = 1000;
    return s;
  }

  // Every channel hears noise, which never repeats: a packet's bytes tell
  // which packet of its capture it is.
  static ChannelSettings Noise() { return Signal(SignalKind::Noise, 0, -6); }
  static sim::BoardSettings FastNoise() {
    sim::BoardSettings s = Fast();
    // Fills the settings of all eight channels that device 0 has by default, so the tests may open
    // whichever index they like.
    s.devices[0].channels.assign(8, Noise());
    return s;
  }

  void Make(sim::BoardSettings settings = Fast()) {
    // Replacing the board destroys the previous one first, which lets a test call Make once per
    // case. The ASSERT macros below leave only Make on failure; the calling test carries on.
    board.emplace(std::move(settings));
    ASSERT_EQ(board->TwInitSDK(), 1);
    ASSERT_EQ(board->TwRegisterAudioStreamCallback(&Recorder::Callback, &rec), 1);
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Each call yields
  // a new handle, even for a channel that is already open.
  sdk::TwHandle Open(std::uint32_t channel) {
    const sdk::TwHandle h = board->TwChannelOpen(channel);
    EXPECT_NE(h, 0u) << "channel " << channel;
    return h;
  }

  // The values go to the channel behind the handle, not to the handle. A test can therefore set
  // them through one handle and let Capture open its own.
  void SetParams(sdk::TwHandle h, const AudioParams& p) {
    EXPECT_EQ(board->TwSetAudioPara(h, sdk::kAudioSampleRate, p.sampleRate), 1);
    EXPECT_EQ(board->TwSetAudioPara(h, sdk::kAudioBitsPerSample, p.bits), 1);
    EXPECT_EQ(board->TwSetAudioPara(h, sdk::kAudioMono, p.mono), 1);
    EXPECT_EQ(board->TwSetAudioPara(h, sdk::kAudioVolume, p.volume), 1);
    EXPECT_EQ(board->TwSetAudioPara(h, sdk::kAudioPacketLength, p.packetLength), 1);
  }

  // The callback itself stops the capture at packet n, as a time limit does.
  void StopInCallbackAt(sdk::TwHandle h, std::size_t n) {
    // The hook runs on the capture thread and compares for equality, so it stops the capture once.
    // A stop that returns before its packet is stored also means that WaitFor(n) implies
    // stopResult has been written.
    rec.onPacket = [this, h, n](std::size_t number) {
      if (number == n) stopResult = board->TwStopAudioCapture(h);
    };
  }

  // Captures `count` packets on `channel`, stopped from inside the callback,
  // and waits until every capture thread is gone.
  std::vector<Recorder::Packet> Capture(std::uint32_t channel, std::size_t count,
                                        std::int64_t* startCounter = nullptr) {
    // Count refers to callbacks, not to the stream's own packet numbers: packets that the board
    // drops never reach the hook and so do not bring the stop nearer.
    const sdk::TwHandle h = Open(channel);
    StopInCallbackAt(h, count);
    // Read before the start call, so it is a lower bound for the moment the capture began. The
    // stamp checks rely on that.
    const std::int64_t before = platform::CounterNow();
    if (startCounter != nullptr) *startCounter = before;
    EXPECT_EQ(board->TwStartAudioCapture(h), 1);
    EXPECT_TRUE(rec.WaitFor(count));
    board.reset();  // joins the threads: nothing can arrive any more
    // Checked after the join, when no capture thread can still be writing it.
    EXPECT_EQ(stopResult, 1);
    return rec.Taken();
  }

  void TearDown() override {
    // The gate has to open before the board goes. Destroying the board joins its threads, and one
    // still held at the gate, after an ASSERT ended the test early, would block that join forever.
    gate.Open();
    board.reset();
  }

  Recorder rec;
  Gate gate;
  // Starts at -1, which is neither the 1 of a successful call nor the 0 of a refused one, so a
  // hook that never ran is told apart from both.
  sdk::TwFlag stopResult = -1;
  // Declared last and therefore destroyed first: its threads use rec and gate, which must outlive
  // them.
  std::optional<sim::SimBoard> board;
};

// --- Parameters -----------------------------------------------------------

TEST_F(SimAudioBoard, EveryChannelStartsWithTheDeviceDefaults) {
  Make();
  for (std::uint32_t c = 0; c < 8; ++c) {
    const sdk::TwHandle h = Open(c);
    const struct {
      std::uint32_t id;
      std::uint32_t value;
    } expected[] = {{sdk::kAudioSampleRate, 48000}, {sdk::kAudioBitsPerSample, 16}, {sdk::kAudioMono, 1},
                    {sdk::kAudioVolume, 8}, {sdk::kAudioPacketLength, 4096}};
    for (const auto& e : expected) {
      // Cleared for each parameter. None of the expected values is 0, so a call that reports
      // success without writing anything is caught.
      std::uint32_t v = 0;
      EXPECT_EQ(board->TwGetAudioPara(h, e.id, &v), 1);
      EXPECT_EQ(v, e.value) << "channel " << c << " id " << e.id;
    }
  }
}

// Writes through one handle and reads through the other, in both cases for channel 2, then closes
// both and opens the channel anew. The settings must come from the device, as no handle is left
// that could have kept them.
TEST_F(SimAudioBoard, ParametersBelongToTheChannelOfTheHandleAndOutliveIt) {
  Make();
  const sdk::TwHandle a = Open(2);
  const sdk::TwHandle b = Open(2);
  const sdk::TwHandle other = Open(3);
  EXPECT_NE(a, b);
  ASSERT_EQ(board->TwSetAudioPara(a, sdk::kAudioSampleRate, 16000), 1);
  ASSERT_EQ(board->TwSetAudioPara(b, sdk::kAudioPacketLength, 960), 1);
  std::uint32_t v = 0;
  board->TwGetAudioPara(b, sdk::kAudioSampleRate, &v);
  EXPECT_EQ(v, 16000u) << "both handles reach the same channel";
  board->TwGetAudioPara(other, sdk::kAudioSampleRate, &v);
  EXPECT_EQ(v, 48000u) << "channel 3 is untouched";
  board->TwChannelClose(a);
  board->TwChannelClose(b);
  const sdk::TwHandle again = Open(2);
  // At this point v still holds 48000 from channel 3, so the 960 expected below can only have been
  // written by this call.
  board->TwGetAudioPara(again, sdk::kAudioPacketLength, &v);
  EXPECT_EQ(v, 960u) << "the device keeps its settings across opens";
}

TEST_F(SimAudioBoard, ValuesTheDeviceCannotTakeAreRefusedAndChangeNothing) {
  Make();
  const sdk::TwHandle h = Open(0);
  // The rows stand on both sides of the limits: rates from 8000 to 96000, 8 or 16 bits, mono 0 or
  // 1, volume 0 to 15, and packet lengths from 1 to 8192 bytes.
  const struct {
    std::uint32_t id;
    std::uint32_t value;
    bool taken;
  } cases[] = {
      {sdk::kAudioSampleRate, 0, false},      {sdk::kAudioSampleRate, 7999, false},
      {sdk::kAudioSampleRate, 8000, true},    {sdk::kAudioSampleRate, 96000, true},
      {sdk::kAudioSampleRate, 96001, false},  {sdk::kAudioBitsPerSample, 8, true},
      {sdk::kAudioBitsPerSample, 12, false},  {sdk::kAudioBitsPerSample, 24, false},
      {sdk::kAudioBitsPerSample, 0, false},   {sdk::kAudioBitsPerSample, 16, true},
      {sdk::kAudioMono, 0, true},             {sdk::kAudioMono, 2, false},
      {sdk::kAudioVolume, 0, true},           {sdk::kAudioVolume, 15, true},
      {sdk::kAudioVolume, 16, false},         {sdk::kAudioPacketLength, 1, true},
      {sdk::kAudioPacketLength, 8192, true},  {sdk::kAudioPacketLength, 0, false},
      {sdk::kAudioPacketLength, 8193, false}, {sdk::kAudioPacketLength, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    // The rows run in order on one channel, so a refused value is compared with what the last
    // accepted row left behind. After 96000 is taken, 96001 must leave 96000 in place.
    std::uint32_t before = 0;
    ASSERT_EQ(board->TwGetAudioPara(h, c.id, &before), 1);
    EXPECT_EQ(board->TwSetAudioPara(h, c.id, c.value), c.taken ? 1 : 0) << c.id << " = " << c.value;
    std::uint32_t after = 0;
    board->TwGetAudioPara(h, c.id, &after);
    EXPECT_EQ(after, c.taken ? c.value : before) << c.id << " = " << c.value;
  }
}

TEST_F(SimAudioBoard, UnknownIdsHandlesAndNullPointersFail) {
  Make();
  const sdk::TwHandle h = Open(0);
  std::uint32_t v = 0;
  EXPECT_EQ(board->TwGetAudioPara(h, 4, &v), 0);
  EXPECT_EQ(board->TwSetAudioPara(h, 0x1001, 1), 0);
  EXPECT_EQ(board->TwGetAudioPara(h, sdk::kAudioVolume, nullptr), 0);
  EXPECT_EQ(board->TwGetAudioPara(0, sdk::kAudioVolume, &v), 0);
  // The same handle worked before this call. Reading, writing and starting must now be refused,
  // although the channel keeps its settings.
  board->TwChannelClose(h);
  EXPECT_EQ(board->TwGetAudioPara(h, sdk::kAudioVolume, &v), 0);
  EXPECT_EQ(board->TwSetAudioPara(h, sdk::kAudioVolume, 3), 0);
  EXPECT_EQ(board->TwStartAudioCapture(h), 0);
}

// --- Detail records and opening -------------------------------------------

TEST_F(SimAudioBoard, DetailRecordsCarryTheChannelCountAndStayInTheirSize) {
  sim::BoardSettings s = Fast();
  s.devices[0].audioChannels = 6;
  s.devices[1].audioChannels = 0;
  Make(s);
  std::uint8_t detail[64];
  for (std::uint32_t device : {0u, 1u}) {
    // The pattern marks the whole buffer, which is larger than the record. Any byte past the
    // record that no longer reads 0xEE shows that the call wrote too far.
    std::memset(detail, 0xEE, sizeof detail);
    ASSERT_EQ(board->TwGetDeviceDetail(board->TwGetDeviceHandle(device), detail), 1);
    EXPECT_EQ(Int32At(detail + sdk::kDeviceDetailChannelsOffset), device == 0 ? 6 : 0);
    EXPECT_TRUE(std::all_of(detail + sdk::kDeviceDetailSize, detail + sizeof detail,
                            [](std::uint8_t b) { return b == 0xEE; }));
  }
  std::memset(detail, 0xEE, sizeof detail);
  // Index 5 is the last of device 0's six channels, so the count of 6 in the record is also the
  // limit up to which channels open.
  ASSERT_EQ(board->TwGetChannelDetail(Open(5), detail), 1);
  EXPECT_EQ(Int32At(detail + sdk::kChannelDetailChannelsOffset), 6);
  EXPECT_TRUE(std::all_of(detail + sdk::kChannelDetailSize, detail + sizeof detail,
                          [](std::uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(board->TwGetChannelDetail(0xC0FFEE, detail), 0);
  EXPECT_EQ(board->TwGetChannelDetail(Open(0), nullptr), 0);
}

TEST(SimAudioDetail, DeviceDetailFailsWhereItShould) {
  sim::BoardSettings s;
  s.devices[1].deviceDetailFails = true;
  // Built by hand rather than through the fixture, because Make opens the SDK at once and the
  // first check needs it closed.
  sim::SimBoard board(s);
  std::uint8_t detail[sdk::kDeviceDetailSize];
  EXPECT_EQ(board.TwGetDeviceDetail(0xD000, detail), 0) << "before the SDK is open";
  ASSERT_EQ(board.TwInitSDK(), 1);
  EXPECT_EQ(board.TwGetDeviceDetail(board.TwGetDeviceHandle(0), detail), 1);
  EXPECT_EQ(board.TwGetDeviceDetail(board.TwGetDeviceHandle(1), detail), 0) << "deviceDetailFails";
  EXPECT_EQ(board.TwGetDeviceDetail(0xD002, detail), 0) << "no such device";
  EXPECT_EQ(board.TwGetDeviceDetail(board.TwGetDeviceHandle(0), nullptr), 0);
}

// The SDK numbers the channels of all devices one after another; each
// channel's detail gives its own device's count, and a count the SDK
// reports otherwise changes nothing about which channel an index opens.
TEST(SimAudioOpen, ChannelsAreNumberedAcrossTheDevicesAndOpenWhileTheSdkIsOpen) {
  struct Case {
    const char* name;
    std::int32_t channels0, channels1;
    // When empty, the board reports the sum of both devices' channels; otherwise it reports this
    // number, whatever the devices have.
    std::optional<std::int32_t> reported;
    std::int32_t count;
    // SDK index, whether it opens, its detail's channel count
    std::vector<std::tuple<std::uint32_t, bool, std::int32_t>> opens;
  };
  // With 4 and 8 channels, index 4 is device 1's first channel, index 5 its second, which is set
  // to fail, and 11 its last. Without audio on device 0, index 1 is already that failing channel.
  // In the last case the reported count is 5, yet 11 still opens.
  const Case cases[] = {
      {"4 and 8", 4, 8, std::nullopt, 12,
       {{0, true, 4}, {1, false, 0}, {3, true, 4}, {4, true, 8}, {5, false, 0}, {11, true, 8}, {12, false, 0},
        {0xFFFFFFFF, false, 0}}},
      {"device 0 without audio", 0, 8, std::nullopt, 8, {{0, true, 8}, {1, false, 0}, {7, true, 8}, {8, false, 0}}},
      {"a count that does not match", 4, 8, 5, 5, {{4, true, 8}, {11, true, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSettings s;
    s.devices[0].audioChannels = c.channels0;
    s.devices[1].audioChannels = c.channels1;
    s.devices[0].channelOpenFails = {1};
    s.devices[1].channelOpenFails = {1};  // its second: SDK channel 5, or 1 without device 0's
    s.sdk.channelCount = c.reported;
    sim::SimBoard board(s);
    EXPECT_EQ(board.TwGetChannelCount(), 0);
    EXPECT_EQ(board.TwChannelOpen(0), 0u) << "before the SDK is open";
    ASSERT_EQ(board.TwInitSDK(), 1);
    EXPECT_EQ(board.TwGetChannelCount(), c.count);
    for (const auto& [index, opens, detailCount] : c.opens) {
      const sdk::TwHandle h = board.TwChannelOpen(index);
      EXPECT_EQ(h != 0, opens) << index;
      // A refused index has no record to read, so the channel counts of 0 in those rows are never
      // compared.
      if (h == 0) continue;
      std::uint8_t detail[sdk::kChannelDetailSize];
      ASSERT_EQ(board.TwGetChannelDetail(h, detail), 1);
      EXPECT_EQ(Int32At(detail + sdk::kChannelDetailChannelsOffset), detailCount) << index;
    }
    // The first index of each case is one that opens, so the handle is known to be good and the
    // refusal below can be put down to closing the SDK.
    const sdk::TwHandle h = board.TwChannelOpen(std::get<0>(c.opens.front()));
    board.TwUninitSDK();
    std::uint32_t v = 0;
    EXPECT_EQ(board.TwGetAudioPara(h, sdk::kAudioVolume, &v), 0) << "handles end with the SDK";
    EXPECT_EQ(board.TwGetChannelCount(), 0);
  }
}

// --- The packet generator --------------------------------------------------

TEST(SimAudioGenerator, PacketsJoinSeamlesslyWhateverTheirLengthAndFormat) {
  // Several lengths cut through samples and frames on purpose. A 16-bit stereo frame has 4 bytes,
  // so packets of 7 bytes end in the middle of a sample, and 1002 bytes are 250 and a half frames.
  // The generator must go on from the exact byte, not from the next whole frame.
  const struct {
    std::uint32_t bits, mono, length;
  } cases[] = {{16, 1, 4096}, {16, 1, 1001}, {8, 1, 333}, {16, 0, 1002}, {16, 0, 7}, {8, 0, 5}};
  for (const ChannelSettings& channel :
       {sim::DefaultChannelSettings(0), Signal(SignalKind::Square, 1234.5, -1),
        Signal(SignalKind::Noise, 0, -3)}) {
    for (const auto& c : cases) {
      AudioParams p;
      p.bits = c.bits;
      p.mono = c.mono;
      p.packetLength = c.length;
      // All six packets made in one go serve as the reference. With a length of 333, packet 3 must
      // equal bytes 999 to 1331 of this run.
      const auto run = Generate(channel, p, 0, 6 * c.length);
      for (std::uint64_t k = 0; k < 6; ++k) {
        const auto packet = Generate(channel, p, k, c.length);
        EXPECT_TRUE(std::equal(packet.begin(), packet.end(), run.begin() + static_cast<long>(k * c.length)))
            << "bits " << c.bits << " mono " << c.mono << " length " << c.length << " packet " << k;
      }
    }
  }
}

TEST(SimAudioGenerator, LevelVolumeAndWidthSetThePeaks) {
  // Volume 8 leaves the level as it is, and others scale by volume / 8. At -6 dB the factor is
  // about 0.501, so 32767 becomes 16422, volume 4 halves that to 8211, and volume 15 gives 30792.
  // At 0 dB, volume 15 would reach 61438 and is held at 32767. Bytes swing around 128: 128 plus or
  // minus 127 at full level.
  const struct {
    ChannelSettings channel;
    std::uint32_t bits, volume;
    int low, high;  // smallest and largest sample (8-bit: the unsigned byte)
  } cases[] = {
      {Signal(SignalKind::Square, 1000, 0), 16, 8, -32767, 32767},
      {Signal(SignalKind::Square, 1000, 0), 8, 8, 1, 255},
      {Signal(SignalKind::Square, 1000, -6), 16, 15, -30792, 30792},  // 15/8 of -6 dBFS
      {Signal(SignalKind::Square, 1000, 0), 16, 15, -32767, 32767},   // clipped
      {Signal(SignalKind::Sine, 1000, -6), 16, 8, -16422, 16422},
      {Signal(SignalKind::Sine, 1000, -6), 16, 4, -8211, 8211},
      {Signal(SignalKind::Sine, 1000, -6), 8, 8, 128 - 64, 128 + 64},
      {Signal(SignalKind::Sine, 1000, 0), 16, 0, 0, 0},
      {Signal(SignalKind::Silence, 1000, 0), 16, 8, 0, 0},
      {Signal(SignalKind::Silence, 1000, 0), 8, 8, 128, 128},
  };
  for (const auto& c : cases) {
    AudioParams p;
    p.bits = c.bits;
    p.volume = c.volume;
    // One period is 48 samples, so these bytes hold 50 periods at 16 bits and 100 at 8 bits.
    p.packetLength = 4800;  // whole periods of 1 kHz at 48 kHz
    const auto bytes = Generate(c.channel, p, 0, p.packetLength);
    std::vector<int> values;
    // Bytes are compared as they are, unsigned with silence at 128, so the expected values of the
    // 8-bit rows are not symmetric around 0.
    if (c.bits == 8) {
      values.assign(bytes.begin(), bytes.end());
    } else {
      for (std::int16_t v : Samples16(bytes)) values.push_back(v);
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // One step of tolerance leaves the rounding of scaled values open, such as 16422.4 or 63.65.
    EXPECT_NEAR(*low, c.low, 1) << "bits " << c.bits << " volume " << c.volume;
    EXPECT_NEAR(*high, c.high, 1) << "bits " << c.bits << " volume " << c.volume;
  }
}

TEST(SimAudioGenerator, ToneFrequencyStereoCopiesAndLittleEndianWords) {
  AudioParams p;
  p.packetLength = 96000;  // one second, mono 16-bit, and the first sample of the next
  // The 48001 samples form 48000 neighbouring pairs, exactly one second of steps. Each rising
  // crossing is then counted once whatever the phase; without the extra sample, one that falls on
  // the seam would be lost. The length is beyond what the board accepts, but the generator is
  // called directly here.
  const auto samples = Samples16(Generate(sim::DefaultChannelSettings(2), p, 0, p.packetLength + 2));
  int rising = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) rising += samples[i - 1] < 0 && samples[i] >= 0;
  EXPECT_EQ(rising, 750) << "channel 2's default tone is 250 Hz x 3";

  p.mono = 0;
  p.packetLength = 64;
  const auto stereo = Generate(Signal(SignalKind::Square, 100, 0), p, 0, p.packetLength);
  EXPECT_EQ(stereo[0], 0xFF);
  EXPECT_EQ(stereo[1], 0x7F) << "+32767, low byte first";
  // A stereo frame is four bytes, two per side, so bytes 0 and 1 must return as bytes 2 and 3. The
  // bound stops before an incomplete frame.
  for (std::size_t i = 0; i + 3 < stereo.size(); i += 4) {
    EXPECT_EQ(stereo[i], stereo[i + 2]);
    EXPECT_EQ(stereo[i + 1], stereo[i + 3]);
  }
}

TEST(SimAudioGenerator, NoiseStaysWithinItsLevelAndIsReproducible) {
  AudioParams p;
  const auto channel = Signal(SignalKind::Noise, 0, -20);
  // Asking for packet 7 twice must give the same samples and packet 8 others: noise depends on the
  // position in the stream, not on how often the generator was called. PacketIndices is built on
  // this.
  const auto a = Samples16(Generate(channel, p, 7, 4096));
  EXPECT_EQ(a, Samples16(Generate(channel, p, 7, 4096)));
  EXPECT_NE(a, Samples16(Generate(channel, p, 8, 4096)));
  const auto [low, high] = std::minmax_element(a.begin(), a.end());
  // -20 dB is a tenth of full scale, 3276.7, rounded up to 3277.
  EXPECT_GE(*low, -3277);
  EXPECT_LE(*high, 3277);
  EXPECT_LT(*low, -2000) << "spread over the range";
  EXPECT_GT(*high, 2000);
}

// --- Captures --------------------------------------------------------------

TEST_F(SimAudioBoard, ACaptureDeliversConsecutivePacketsWithRealTimeStamps) {
  // The packets last from under 6 ms up to 512 ms of audio: 960 bytes at 96000 bytes per second
  // are 10 ms, and 4096 bytes at 8000 are 512 ms. Even twelve of the longest are due within about
  // 6 ms at the fixture's speed.
  const struct {
    std::uint32_t rate, bits, mono, length;
  } cases[] = {{48000, 16, 1, 960}, {8000, 8, 1, 4096}, {44100, 16, 0, 1000}, {16000, 8, 1, 8192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bits << " bits, mono " << c.mono << ", "
                                    << c.length << " bytes");
    // No lock is needed, since Capture has destroyed the board of the previous case and its
    // threads are gone.
    rec.packets.clear();
    rec.calls = 0;
    Make();
    AudioParams p;
    p.sampleRate = c.rate;
    p.bits = c.bits;
    p.mono = c.mono;
    p.packetLength = c.length;
    SetParams(Open(3), p);
    std::int64_t start = 0;
    const auto packets = Capture(3, 12, &start);
    ASSERT_EQ(packets.size(), 12u) << "none after the stop";
    const double duration = Ticks(p, c.length);
    for (std::size_t k = 0; k < packets.size(); ++k) {
      EXPECT_EQ(packets[k].channel, 3u);
      EXPECT_EQ(packets[k].bytes, Generate(DefaultChannel(3), p, k, c.length)) << "packet " << k;
      // Stamps are whole ticks while the duration has a fraction. The comparison is with the first
      // stamp rather than the previous one, so rounding that added up from packet to packet would
      // show.
      EXPECT_NEAR(static_cast<double>(packets[k].stamp - packets[0].stamp), static_cast<double>(k) * duration, 1.0)
          << "packet " << k;
      // Paced at a thousandth of the audio time, never ahead of it.
      EXPECT_GE(static_cast<double>(packets[k].arrival - start), static_cast<double>(k + 1) * duration / 1000 - 1)
          << "packet " << k;
    }
    // The first stamp is the end of the first packet after the start.
    EXPECT_GE(static_cast<double>(packets[0].stamp - start), duration - 1);
    // The capture began somewhere between the reading of start and the first arrival, so the first
    // stamp may lie past one duration by no more than that gap.
    EXPECT_LE(static_cast<double>(packets[0].stamp - start), duration + static_cast<double>(packets[0].arrival - start));
  }
}

// Symmetric jitter moves a stamp up to J either way; late jitter never
// moves it early and only rarely far (exponential of mean J, cut at 10 J).
TEST_F(SimAudioBoard, StampsMoveByTheJitterAndStretchByTheDrift) {
  using sim::JitterShape;
  const struct {
    std::uint32_t jitterUs;
    double driftPpm;
    JitterShape shape;
  } cases[] = {{0, 1000, JitterShape::kSymmetric},
               {0, -250, JitterShape::kLate},
               {300, 0, JitterShape::kSymmetric},
               {300, 500, JitterShape::kSymmetric},
               {300, 500, JitterShape::kLate}};
  for (const auto& c : cases) {
    const bool late = c.shape == JitterShape::kLate;
    SCOPED_TRACE(testing::Message() << "jitter " << c.jitterUs << " us" << (late ? " late" : "") << ", drift "
                                    << c.driftPpm << " ppm");
    rec.packets.clear();
    rec.calls = 0;
    sim::BoardSettings s = Fast();
    s.stream.stampJitterUs = c.jitterUs;
    s.stream.stampJitterShape = c.shape;
    s.stream.clockDriftPpm = c.driftPpm;
    Make(s);
    std::int64_t start = 0;
    const auto packets = Capture(0, 40, &start);
    ASSERT_EQ(packets.size(), 40u);
    const AudioParams p;
    // The jitter in counter ticks: 300 microseconds are 3000 ticks at 10 MHz.
    const double jitter = static_cast<double>(c.jitterUs) * static_cast<double>(platform::CounterFrequency()) / 1e6;
    const double early = late ? 0.0 : jitter;
    const double lateMost = late ? 10 * jitter : jitter;
    // The exact start is not known to the test. This gap is the most by which it can have come
    // after the start reading, and it widens the upper bound only.
    const double startSpread = static_cast<double>(packets[0].arrival - start);  // start call to first arrival
    int moved = 0;
    for (std::size_t k = 0; k < packets.size(); ++k) {
      // Packet k is stamped at its end, hence k + 1. Drift stretches the whole time since the
      // start: at 1000 ppm the fortieth packet, due after about 1706.7 ms, is stamped some 1.7 ms
      // later.
      const double nominal = static_cast<double>(k + 1) * Ticks(p, p.packetLength) * (1 + c.driftPpm * 1e-6);
      const double offset = static_cast<double>(packets[k].stamp - start);
      EXPECT_GE(offset, nominal - early - 2) << "packet " << k;
      EXPECT_LE(offset, nominal + lateMost + startSpread + 2) << "packet " << k;
      if (k > 0) {
        const double step = static_cast<double>(packets[k].stamp - packets[k - 1].stamp);
        const double nominalStep = Ticks(p, p.packetLength) * (1 + c.driftPpm * 1e-6);
        // Two neighbouring stamps can err in opposite directions, so the bounds add up: 600
        // microseconds for symmetric jitter of 300, and 3000 for late jitter. Without jitter, just
        // 2 ticks remain and the step has to follow the drift closely.
        EXPECT_LE(std::abs(step - nominalStep), early + lateMost + 2) << "packet " << k;
        moved += std::abs(step - nominalStep) > 2;
      }
    }
    if (c.jitterUs != 0) {
      // There are 39 steps between 40 packets, and more than half must be visibly off. Otherwise a
      // board that ignored the jitter setting would pass the bounds above.
      EXPECT_GT(moved, 20) << "the jitter shows";
    }
  }
}

// The draws themselves: over many stamps, symmetric jitter averages 0 and
// stays within J; late jitter averages J, is never negative and never past 10 J.
TEST(StampJitter, HasTheShapeItsSettingNames) {
  // At this frequency a tick is a nanosecond, so the 1000 microseconds set below are the 1e6 ticks
  // of j.
  constexpr std::int64_t kFrequency = 1'000'000'000;
  constexpr int kDraws = 20000;
  for (const sim::JitterShape shape : {sim::JitterShape::kSymmetric, sim::JitterShape::kLate}) {
    const bool late = shape == sim::JitterShape::kLate;
    SCOPED_TRACE(late ? "late" : "symmetric");
    sim::StreamSettings stream;
    stream.stampJitterUs = 1000;
    stream.stampJitterShape = shape;
    const double j = 1e6;  // ticks
    // The generator's state, handed to each draw by reference. The fixed start gives the same
    // draws on every run, so the statistical checks do not fail by chance now and then.
    std::uint64_t random = 3;
    double sum = 0.0;
    double least = 1e300;
    double most = -1e300;
    for (int i = 0; i < kDraws; ++i) {
      const double v = static_cast<double>(sim::StampJitterTicks(stream, kFrequency, random));
      sum += v;
      least = std::min(least, v);
      most = std::max(most, v);
    }
    // The mean of 20000 draws lies within 4 standard errors of its expectation.
    const double sd = late ? j : j / std::sqrt(3.0);
    EXPECT_NEAR(sum / kDraws, late ? j : 0.0, 4 * sd / std::sqrt(kDraws));
    EXPECT_GE(least, late ? 0.0 : -j);
    EXPECT_LE(most, late ? 10 * j : j);
    // About 0.7 percent of exponential draws exceed 5 J, some 135 of 20000, and about 100
    // symmetric draws exceed 0.99 J. A shape cut off too early would miss these marks.
    EXPECT_GT(most, late ? 5 * j : 0.99 * j) << "the tail is there";
  }
  // Without jitter the result is 0 and the random state must stay as it was, so no draw is used
  // up.
  sim::StreamSettings none;
  std::uint64_t random = 3;
  EXPECT_EQ(sim::StampJitterTicks(none, kFrequency, random), 0);
  EXPECT_EQ(random, 3u);
}

TEST_F(SimAudioBoard, FaultSettingsShowInWhatTheCallbackReceives) {
  constexpr std::uint32_t kLength = 1000;
  // Every nth counts packets from 1: dropping every 3rd loses numbers 2, 5 and 8 as counted from
  // 0. An oversized packet has 8193 bytes, one more than the longest length a channel accepts.
  // Where several faults meet on one packet, a drop comes first, then empty, then oversize, then
  // short.
  const struct {
    const char* name;
    sim::StreamSettings stream;
    std::vector<std::uint64_t> packets;  // the stream's packet numbers (from 0) that arrive
    std::vector<std::uint32_t> lengths;
  } cases[] = {
      {"drop every 3rd", {.timeScale = 1000, .dropEvery = 3}, {0, 1, 3, 4, 6, 7},
       {1000, 1000, 1000, 1000, 1000, 1000}},
      {"every 4th 10 bytes short", {.timeScale = 1000, .shortEvery = 4, .shortBytes = 10},
       {0, 1, 2, 3, 4, 5, 6, 7}, {1000, 1000, 1000, 990, 1000, 1000, 1000, 990}},
      {"every 5th empty", {.timeScale = 1000, .emptyEvery = 5}, {0, 1, 2, 3, 4, 5},
       {1000, 1000, 1000, 1000, 0, 1000}},
      {"every 2nd oversized", {.timeScale = 1000, .oversizeEvery = 2}, {0, 1, 2, 3}, {1000, 8193, 1000, 8193}},
      {"shorter than its shortage is empty", {.timeScale = 1000, .shortEvery = 2, .shortBytes = 5000}, {0, 1, 2},
       {1000, 0, 1000}},
      {"a drop wins over the rest", {.timeScale = 1000, .dropEvery = 2, .shortEvery = 2, .emptyEvery = 2,
                                     .oversizeEvery = 2}, {0, 2, 4}, {1000, 1000, 1000}},
      {"empty wins over oversize and short", {.timeScale = 1000, .shortEvery = 2, .emptyEvery = 2,
                                              .oversizeEvery = 2}, {0, 1, 2}, {1000, 0, 1000}},
      {"oversize wins over short", {.timeScale = 1000, .shortEvery = 2, .oversizeEvery = 2}, {0, 1, 2},
       {1000, 8193, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.packets.clear();
    rec.calls = 0;
    sim::BoardSettings s;
    // Replaces the stream settings as a whole, which is why every row brings its own timeScale.
    s.stream = c.stream;
    Make(s);
    AudioParams p;
    p.packetLength = kLength;
    SetParams(Open(1), p);
    const auto got = Capture(1, c.packets.size());
    ASSERT_EQ(got.size(), c.packets.size());
    const double duration = Ticks(p, kLength);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::uint64_t k = c.packets[i];
      ASSERT_EQ(got[i].bytes.size(), c.lengths[i]) << "arrival " << i;
      // Faults change what arrives, not where the stream stands: after packet 3 came 10 bytes
      // short, packet 4 still begins at byte 4000. For an oversized packet, the reference is
      // simply a longer run from the same start.
      EXPECT_EQ(got[i].bytes, Generate(DefaultChannel(1), p, k, c.lengths[i])) << "arrival " << i;
      EXPECT_NEAR(static_cast<double>(got[i].stamp - got[0].stamp), static_cast<double>(k) * duration, 1.0)
          << "the stamp keeps the audio time of packet " << k;
    }
  }
}

TEST_F(SimAudioBoard, AllChannelsStreamAtOnceEachWithItsOwnIndexAndSignal) {
  sim::BoardSettings s;
  // Slower than the fixture's usual speed: a packet of 960 bytes, 10 ms of audio, is due every 100
  // microseconds on each of the eight channels.
  s.stream.timeScale = 100;
  Make(s);
  AudioParams p;
  p.packetLength = 960;
  std::vector<sdk::TwHandle> handles;
  for (std::uint32_t c = 0; c < 8; ++c) {
    handles.push_back(Open(c));
    SetParams(handles.back(), p);
  }
  for (sdk::TwHandle h : handles) ASSERT_EQ(board->TwStartAudioCapture(h), 1);
  const auto perChannel = [this] {
    std::vector<std::vector<Recorder::Packet>> by(8);
    for (auto& packet : rec.Taken()) by.at(packet.channel).push_back(std::move(packet));
    return by;
  };
  // Waits for the slowest channel, as a total count could be reached while one of them has
  // delivered nothing.
  ASSERT_TRUE(rec.WaitUntil([](const std::vector<Recorder::Packet>& packets) {
    std::array<int, 8> count{};
    for (const auto& packet : packets) ++count.at(packet.channel);
    return std::all_of(count.begin(), count.end(), [](int n) { return n >= 3; });
  }));
  for (sdk::TwHandle h : handles) EXPECT_EQ(board->TwStopAudioCapture(h), 1);
  board.reset();
  const auto by = perChannel();
  // Channel 0 started the device's clock. A busy host may start another one
  // packets later: it then begins at the device frame the clock had got to,
  // where channel 0's packet that ends with its first one began.
  for (std::uint32_t c = 0; c < 8; ++c) {
    ASSERT_FALSE(by[c].empty());
    std::size_t joined = 0;
    while (joined < by[0].size() && by[0][joined].stamp != by[c][0].stamp) ++joined;
    ASSERT_LT(joined, by[0].size()) << "channel " << c << " ends its packets with channel 0's";
    // Turns packets into frames: 960 bytes are 480 mono 16-bit frames, so a channel that joined at
    // channel 0's packet 2 began at frame 960. For channel 0 itself the search ends at once and
    // gives 0.
    const std::uint64_t firstFrame = joined * p.packetLength / p.FrameBytes();
    for (std::size_t k = 0; k < by[c].size(); ++k) {
      EXPECT_EQ(by[c][k].bytes, Generate(DefaultChannel(c), p, k, p.packetLength, firstFrame))
          << "channel " << c << " packet " << k;
    }
  }
}

// Each device's channels carry that device's signals, under their SDK
// index, on the device's own clock: device 1's first channel, started while
// device 0 has been streaming, begins at its own device's first frame.
TEST_F(SimAudioBoard, EachDeviceStreamsItsOwnChannelsOnItsOwnClock) {
  sim::BoardSettings s = Fast();
  // With three channels on device 0, SDK indices 3 and 4 are device 1's first two. Only one of the
  // three gets its own settings, and only that one is opened.
  s.devices[0].audioChannels = 3;
  s.devices[0].channels = {Signal(SignalKind::Sine, 1000, -6)};
  s.devices[1].channels = {Signal(SignalKind::Sine, 3000, -20), Noise()};
  Make(s);
  AudioParams p;
  p.packetLength = 960;
  const sdk::TwHandle first = Open(0);
  SetParams(first, p);
  ASSERT_EQ(board->TwStartAudioCapture(first), 1);
  // Device 0 must be some packets along before device 1 starts. Were the clock shared, channel 3
  // would begin at a later frame and its bytes would not match packets counted from frame 0.
  ASSERT_TRUE(rec.WaitFor(3));
  const std::vector<sdk::TwHandle> others = {Open(3), Open(4)};
  for (sdk::TwHandle h : others) {
    SetParams(h, p);
    ASSERT_EQ(board->TwStartAudioCapture(h), 1);
  }
  ASSERT_TRUE(rec.WaitUntil([](const std::vector<Recorder::Packet>& packets) {
    return std::count_if(packets.begin(), packets.end(), [](const auto& x) { return x.channel == 4; }) >= 3;
  }));
  board.reset();
  std::map<std::uint32_t, std::vector<Recorder::Packet>> by;
  for (auto& packet : rec.Taken()) by[packet.channel].push_back(std::move(packet));
  // Has to come before the loops, because by[c] would quietly add an empty entry for a channel
  // that never delivered, and the loop over it would check nothing.
  ASSERT_EQ(by.size(), 3u) << "SDK channels 0, 3 and 4 only";
  // Uses the index within the device, 0 and 1, not the SDK's 3 and 4.
  const sim::ChannelSignal device1[] = {Alone(s.devices[1].channels[0], 0), Alone(s.devices[1].channels[1], 1)};
  for (std::uint32_t c : {3u, 4u}) {
    for (std::size_t k = 0; k < by[c].size(); ++k) {
      EXPECT_EQ(by[c][k].bytes, Generate(device1[c - 3], p, k, p.packetLength))
          << "SDK channel " << c << " packet " << k;
    }
  }
  for (std::size_t k = 0; k < by[0].size(); ++k) {
    EXPECT_EQ(by[0][k].bytes, Generate(Alone(s.devices[0].channels[0]), p, k, p.packetLength)) << "packet " << k;
  }
}

// The channels of a device sample the same instants. One started while
// another has been delivering carries the signal the device is at: for the
// same device frames, the same samples as a channel with the same tone, and
// whatever its settings, the packets made from the device frame it began at.
TEST_F(SimAudioBoard, AChannelStartedLaterCarriesWhatTheDeviceIsAt) {
  sim::BoardSettings s = Fast();
  auto& channels = s.devices[0].channels;
  // Channels 0 and 1 share one tone, so their packets can be compared byte for byte. At 997 Hz a
  // packet of 2048 frames holds about 42.5 periods, so neighbouring packets differ and a start at
  // the wrong packet shows.
  channels = {Signal(SignalKind::Sine, 997, -6), Signal(SignalKind::Sine, 997, -6), Signal(SignalKind::Sine, 1250, -3)};
  // Channel 2 adds the other parts of a signal, from harmonics to crosstalk, to show that these
  // too follow the device's frame and not the channel's own start.
  channels[2].harmonics = {{3, -50}};
  channels[2].noiseDbfs = -60;
  channels[2].dc = -0.01;
  channels[2].delaySamples = 0.5;
  channels[2].crosstalk = {{0, -40}};
  Make(s);
  ASSERT_EQ(board->TwStartAudioCapture(Open(0)), 1);
  ASSERT_TRUE(rec.WaitFor(3));
  ASSERT_EQ(board->TwStartAudioCapture(Open(1)), 1);
  ASSERT_EQ(board->TwStartAudioCapture(Open(2)), 1);
  ASSERT_TRUE(rec.WaitUntil([](const std::vector<Recorder::Packet>& packets) {
    std::array<int, 3> count{};
    for (const auto& packet : packets) ++count.at(packet.channel);
    return count[1] >= 3 && count[2] >= 3;
  }));
  board.reset();
  std::vector<std::vector<Recorder::Packet>> by(3);
  for (auto& packet : rec.Taken()) by.at(packet.channel).push_back(std::move(packet));

  const AudioParams p;
  // 4096 bytes at 2 bytes per frame make 2048 frames, so joining at packet 3 means device frame
  // 6144.
  const std::uint64_t framesPerPacket = p.packetLength / p.FrameBytes();
  for (std::uint32_t c : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "channel " << c);
    // Channel 0's packet that ends with the later channel's first one.
    std::size_t joined = 0;
    while (joined < by[0].size() && by[0][joined].stamp != by[c][0].stamp) ++joined;
    ASSERT_LT(joined, by[0].size()) << "the channels end their packets together";
    // Three packets of channel 0 had arrived before the other channels were started, so none of
    // them can line up with an earlier one.
    EXPECT_GE(joined, 3u) << "it began where channel 0 had got to";
    for (std::size_t k = 0; k < by[c].size(); ++k) {
      // Channel 0's record may end sooner than the later channel's, so the direct comparison
      // covers the stretch they share. The generated reference below covers the rest.
      if (c == 1 && joined + k < by[0].size()) {
        EXPECT_EQ(by[c][k].bytes, by[0][joined + k].bytes) << "packet " << k;
      }
      // Resolved from the device's settings, not built with Alone, since channel 2 needs channel
      // 0's tone for its crosstalk.
      EXPECT_EQ(by[c][k].bytes, Generate(sim::ResolveChannel(s.devices[0], c), p, k, p.packetLength,
                                         joined * framesPerPacket))
          << "packet " << k;
    }
  }
}

TEST_F(SimAudioBoard, StartingTwiceStoppingIdleAndRegisteringNothingFail) {
  Make();
  const sdk::TwHandle h = Open(0);
  // A second handle to the same channel. Capturing is a state of the channel, so it cannot start
  // again through this one, but the stop belongs to the handle that started it.
  const sdk::TwHandle same = Open(0);
  EXPECT_EQ(board->TwStopAudioCapture(h), 0) << "nothing to stop";
  ASSERT_EQ(board->TwStartAudioCapture(h), 1);
  EXPECT_EQ(board->TwStartAudioCapture(h), 0);
  EXPECT_EQ(board->TwStartAudioCapture(same), 0) << "the channel already captures";
  EXPECT_EQ(board->TwStopAudioCapture(same), 0) << "only the handle that started a capture stops it";
  EXPECT_EQ(board->TwStopAudioCapture(h), 1);
  EXPECT_EQ(board->TwStopAudioCapture(h), 0);
  EXPECT_EQ(board->TwRegisterAudioStreamCallback(nullptr, &rec), 0);
  board->TwUninitSDK();
  EXPECT_EQ(board->TwRegisterAudioStreamCallback(&Recorder::Callback, &rec), 0) << "the SDK is closed";
}

TEST_F(SimAudioBoard, ALaterRegistrationTakesTheFollowingPackets) {
  Make();
  Recorder second;
  const sdk::TwHandle h = Open(0);
  ASSERT_EQ(board->TwStartAudioCapture(h), 1);
  ASSERT_TRUE(rec.WaitFor(2));
  ASSERT_EQ(board->TwRegisterAudioStreamCallback(&Recorder::Callback, &second), 1);
  ASSERT_TRUE(second.WaitFor(2));
  board->TwStopAudioCapture(h);
  board.reset();
  // Neither list can change any more, and both hold at least two packets after the waits above, so
  // back() and front() are valid.
  const auto first = rec.Taken();
  const auto later = second.Taken();
  EXPECT_LT(first.back().stamp, later.front().stamp) << "once replaced, the first callback gets nothing";
}

// --- Stopping, with the delivering thread in the way ----------------------

TEST_F(SimAudioBoard, TheCallbackStopsOrClosesItsOwnChannel) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "stop");
    rec.packets.clear();
    rec.calls = 0;
    Make();
    const sdk::TwHandle h = Open(4);
    // The hook runs on the very thread that delivers the channel, so neither call may wait for
    // that thread to end.
    rec.onPacket = [this, h, close](std::size_t number) {
      if (number != 3) return;
      if (close) {
        board->TwChannelClose(h);
      } else {
        stopResult = board->TwStopAudioCapture(h);
      }
    };
    ASSERT_EQ(board->TwStartAudioCapture(h), 1);
    ASSERT_TRUE(rec.WaitFor(3));
    // A closed handle cannot be asked again, so for the close the proof is the packet count below
    // alone.
    if (!close) {
      EXPECT_EQ(stopResult, 1);
      EXPECT_EQ(board->TwStopAudioCapture(h), 0) << "already stopped";
    }
    board.reset();
    EXPECT_EQ(rec.Taken().size(), 3u) << "nothing after the packet that stopped it";
  }
}

// A handler that stops and starts its channel again runs on a thread that
// delivers: the new start must not wait for that thread.
TEST_F(SimAudioBoard, TheCallbackRestartsItsOwnChannel) {
  Make(FastNoise());
  const sdk::TwHandle h = Open(4);
  sdk::TwFlag restarted = -1;
  // Acting on number 3 alone keeps the restarted capture from restarting itself again, as the
  // numbering runs on across both captures.
  rec.onPacket = [this, h, &restarted](std::size_t number) {
    if (number != 3) return;
    stopResult = board->TwStopAudioCapture(h);
    restarted = board->TwStartAudioCapture(h);
  };
  ASSERT_EQ(board->TwStartAudioCapture(h), 1);
  ASSERT_TRUE(rec.WaitFor(6));
  board.reset();
  EXPECT_EQ(stopResult, 1);
  EXPECT_EQ(restarted, 1);
  // The first capture sent packets 0 to 2, the new one 0, 1, 2, ... again.
  const auto indices = PacketIndices(rec.Taken(), Noise(), AudioParams{});
  EXPECT_EQ(indices, CapturesOf({3, indices.size() - 3}))
      << "the first capture ended with the packet that restarted it";
}

// The UI thread stops while the callback waits for it, as a synchronous
// hand-over to the dialog does; the stop must return all the same.
TEST_F(SimAudioBoard, StoppingWhileTheCallbackWaitsForTheStoppingThread) {
  enum class How { Stop, Close, Uninit };
  for (How how : {How::Stop, How::Close, How::Uninit}) {
    SCOPED_TRACE(static_cast<int>(how));
    rec.packets.clear();
    rec.calls = 0;
    // Both flags must be cleared before the next capture, or the callback would pass the gate left
    // open by the previous case.
    gate.inside = gate.open = false;
    Make();
    const sdk::TwHandle h = Open(6);
    rec.onPacket = [this](std::size_t number) {
      if (number == 2) gate.EnterAndWait();
    };
    ASSERT_EQ(board->TwStartAudioCapture(h), 1);
    ASSERT_TRUE(gate.WaitInside());
    // All three ways run on the thread the callback is waiting for. A call that joined the capture
    // thread would never return, because the gate opens only after it.
    switch (how) {
      case How::Stop:
        EXPECT_EQ(board->TwStopAudioCapture(h), 1);
        board->TwChannelClose(h);
        break;
      case How::Close:
        board->TwChannelClose(h);
        break;
      case How::Uninit:
        board->TwUninitSDK();
        break;
    }
    EXPECT_EQ(board->AudioThreadCount(), 1u) << "still in the callback, so not joined";
    gate.Open();
    board.reset();
    EXPECT_EQ(rec.Taken().size(), 2u) << "the waiting packet completes; no other follows";
  }
}

// A callback that keeps its thread waiting, as a synchronous hand-over to a
// busy window does, holds the other channels to the end of its packet: each
// delivers that much, on another thread, then waits with it.
TEST_F(SimAudioBoard, ABlockedCallbackHoldsTheOtherChannelsToTheEndOfItsPacket) {
  // Counts before it waits, unlike Recorder, which stores a packet after its hook. The packet held
  // at the gate is therefore included, and channel 0 reads 2 while it is blocked.
  struct Counts {
    static std::int32_t Callback(std::uint32_t channel, const std::uint8_t*, std::uint32_t, void* context,
                                 std::uint32_t, std::uint32_t) {
      auto& c = *static_cast<Counts*>(context);
      int mine = 0;
      {
        std::lock_guard lock(c.mutex);
        // The lock covers the count alone; holding it into the gate would also stop the other
        // channels' callbacks and hide what is being tested.
        mine = ++c.packets.at(channel);
      }
      c.changed.notify_all();
      if (channel == 0 && mine == 2) c.gate->EnterAndWait();
      return 1;
    }
    bool WaitUntil(const std::function<bool(const std::array<int, 4>&)>& done) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, kHangGuard, [&] { return done(packets); });
    }
    Gate* gate = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::array<int, 4> packets{};
  } counts;
  counts.gate = &gate;
  Make();
  // Takes over from the recorder that Make registered.
  ASSERT_EQ(board->TwRegisterAudioStreamCallback(&Counts::Callback, &counts), 1);
  std::vector<sdk::TwHandle> handles;
  for (std::uint32_t c = 0; c < 4; ++c) handles.push_back(Open(c));
  for (sdk::TwHandle h : handles) ASSERT_EQ(board->TwStartAudioCapture(h), 1);

  ASSERT_TRUE(gate.WaitInside());
  ASSERT_TRUE(counts.WaitUntil([](const auto& p) { return p[1] == 2 && p[2] == 2 && p[3] == 2; }))
      << "the others deliver up to the end of the waiting packet";
  // That nothing arrives cannot be waited for, so time has to pass: 50 ms here are 50 s of audio
  // at this speed, more than a thousand packets per channel if the hold failed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more may come meanwhile
  {
    std::lock_guard lock(counts.mutex);
    EXPECT_EQ(counts.packets, (std::array<int, 4>{2, 2, 2, 2})) << "and no further";
  }
  gate.Open();
  ASSERT_TRUE(counts.WaitUntil([](const auto& p) { return *std::min_element(p.begin(), p.end()) >= 5; }))
      << "all go on together";
  for (sdk::TwHandle h : handles) EXPECT_EQ(board->TwStopAudioCapture(h), 1);
  board.reset();
}

TEST_F(SimAudioBoard, RestartingWhileTheOldThreadStillWaitsInTheCallback) {
  Make(FastNoise());
  const sdk::TwHandle h = Open(0);
  rec.onPacket = [this](std::size_t number) {
    if (number == 1) gate.EnterAndWait();
  };
  ASSERT_EQ(board->TwStartAudioCapture(h), 1);
  ASSERT_TRUE(gate.WaitInside());
  ASSERT_EQ(board->TwStopAudioCapture(h), 1);
  ASSERT_EQ(board->TwStartAudioCapture(h), 1) << "a new capture while the old thread is blocked";
  // The held packet is stored only after its hook returns, so these three all come from the new
  // capture.
  ASSERT_TRUE(rec.WaitFor(3)) << "the new capture delivers meanwhile";
  EXPECT_EQ(board->AudioThreadCount(), 2u);
  gate.Open();
  ASSERT_TRUE(rec.WaitFor(4));
  board->TwStopAudioCapture(h);
  board.reset();
  const auto indices = PacketIndices(rec.Taken(), Noise(), AudioParams{});
  // One packet from the old capture and the rest from the new: with five arrivals the indices are
  // 0, 0, 1, 2, 3. The old packet 0 arrives late, which is why sorted indices are compared.
  EXPECT_EQ(indices, CapturesOf({1, indices.size() - 1}))
      << "the old capture ended with the packet it was delivering; the new one starts at packet 0 again";
}

TEST_F(SimAudioBoard, FinishedThreadsAreJoinedByLaterCalls) {
  Make();
  const sdk::TwHandle h = Open(0);
  StopInCallbackAt(h, 1);
  ASSERT_EQ(board->TwStartAudioCapture(h), 1);
  ASSERT_TRUE(rec.WaitFor(1));
  // The thread ends right after its callback; a start joins it. Its end is
  // not something to wait for here, so allow the one still finishing.
  rec.onPacket = nullptr;
  ASSERT_EQ(board->TwStartAudioCapture(h), 1);
  // At most the new thread and the earlier one, should that still be on its way out.
  EXPECT_LE(board->AudioThreadCount(), 2u);
  ASSERT_TRUE(rec.WaitFor(2));
  ASSERT_EQ(board->TwStopAudioCapture(h), 1);
  // The stop from this thread does not wait for the capture thread, so the count is polled, with
  // up to 1000 rounds of at least 1 ms before the test gives up.
  for (int i = 0; i < 1000 && board->AudioThreadCount() > 0; ++i) {
    board->TwStopAudioCapture(h);  // each call joins what has finished
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(board->AudioThreadCount(), 0u);
}

TEST_F(SimAudioBoard, DestroyingTheBoardWhileCapturingIsClean) {
  Make();
  for (std::uint32_t c : {0u, 5u}) ASSERT_EQ(board->TwStartAudioCapture(Open(c)), 1);
  ASSERT_TRUE(rec.WaitFor(4));
  board.reset();  // stops and joins both; the sanitizers judge the rest
  // More packets may slip in between the wait and the destruction, so only a lower bound holds.
  EXPECT_GE(rec.Taken().size(), 4u);
}

}  // namespace
}  // namespace vexlo
