// The audio evaluation window's logic on a started control panel: channel
// set-up, the switch lines and attenuation, and captures on the simulated
// board in scaled time, with their statistics, stops and recording.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "core/audio/audio_eval.h"
#include "core/handover/blocking_waker.h"
#include "core/sim/sim_audio.h"
#include "core/sim/sim_signal.h"
#include "support/temp_dir.h"
#include "support/test_support.h"
#include "core/util/strfmt.h"

namespace vexlo::audio {

// What the window never sees, for the tests of the packet handler's arithmetic.
struct AudioEvalProbe {
  // Hands out references into the window's own state, so what a test writes here is what the next
  // packet handled by hand is computed with.
  static ChannelParams& Params(AudioEval& e) { return e.m_params; }
  static capture::StreamFigures& Figures(AudioEval& e) { return e.m_figures; }
  static std::int64_t& CounterFrequency(AudioEval& e) { return e.m_counterFrequency; }
  static double& TicksPerByte(AudioEval& e) { return e.m_ticksPerByte; }
  static std::atomic<std::uint32_t>& DropCount(AudioEval& e) { return e.m_dropCount; }
  // Holds the samples of a handled packet after widening to 16 bits, which is how a test sees the
  // 8-bit conversion itself and not just the level made from it.
  static const std::array<std::int16_t, sdk::kMaxPacketBytes>& Samples(const AudioEval& e) { return e.m_samples; }
  static sdk::TwHandle ChannelHandle(const AudioEval& e) { return e.m_channelHandle; }
};

}  // namespace vexlo::audio

namespace vexlo::capture {

// Puts the running figures into the middle of a capture, so that a case can sit right before a
// threshold, or after an earlier run, without feeding the packets that lead there.
struct StreamFiguresProbe {
  static void SetOrigin(StreamFigures& f, bool set) { f.m_originSet = set; }
  static void SetByteTotal(StreamFigures& f, std::uint64_t bytes) { f.m_byteTotal = bytes; }
  static void SetElapsed(StreamFigures& f, double ticks) { f.m_elapsed = ticks; }
};

}  // namespace vexlo::capture

namespace vexlo {
namespace {

using audio::AudioEval;
using Probe = audio::AudioEvalProbe;
using FiguresProbe = capture::StreamFiguresProbe;
namespace text = audio::eval_text;

// Only against a hang: a broken stop would otherwise block the run forever.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Plays the window: a test sets what the user would answer in choice and without, and reads what
// the logic asked for from the messages and counters. Nothing here blocks, so a handler that opens
// a dialog returns at once.
class FieldsView : public audio::AudioEvalView {
 public:
  // The members are the fields: a test sets them and calls the handler.
  // The fields in `without` hold no number, as the window reports them.
  void ReadFields() override {
    // Only adds bits. The table of handlers below therefore passes only if the window logic clears
    // its report between calls, or a missing volume from one case would still be told in a later
    // one.
    if (report != nullptr) *report |= without;
  }
  void WriteFields() override { ++writes; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void EndDialog() override { ++ends; }
  std::optional<std::filesystem::path> ChooseWaveFile() override { return choice; }
  void RunTestAllDialog() override { ++testAllRuns; }
  void RunAnalysisDialog() override { ++analysisRuns; }

  std::optional<std::filesystem::path> choice;
  std::uint32_t without = 0;
  // Points into the fields of the AudioEval under test, so it can be set only after Open has made
  // one. While it is null, reading the fields reports nothing missing.
  std::uint32_t* report = nullptr;
  std::vector<std::string> messages;
  int writes = 0;
  int ends = 0;
  int testAllRuns = 0;
  int analysisRuns = 0;
};

// Takes the settings by value and changes the time scale alone, so a test can prepare other stream
// or device settings first and pass them through.
sim::BoardSettings Fast(sim::BoardSettings settings = {}) {
  settings.stream.timeScale = 200.0;  // ten seconds of audio in 50 ms
  return settings;
}

// Opening is left to each test instead of SetUp, because the board's settings have to be fixed
// before the panel starts. Open keeps the dialog's result in opened and asserts nothing, so tests
// of a failing start can use it too.
struct Eval : ::testing::Test {
  void Open(sim::BoardSettings settings = {}) {
    // This destroys the panel and board of an earlier Open, while an AudioEval left from it would
    // still refer to them. A test that opens more than once has to reset eval first.
    p = std::make_unique<testing::PanelOnSim>(std::move(settings));
    p->panel.OnInitDialog();
    eval = std::make_unique<AudioEval>(p->panel, p->board.TwGetDeviceHandle(0), view, osc, loop);
    opened = eval->OnInitDialog();
  }

  // Delivers packets until the capture has stopped by itself.
  void RunUntilStopped() {
    // The test thread takes the UI thread's part: it waits for a wake and then delivers the packet
    // itself. The short wait only returns control so that the stop and the deadline are checked
    // again when nothing arrives.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (eval->Fields().start != 0 && std::chrono::steady_clock::now() < deadline) {
      if (loop.WaitFor(std::chrono::milliseconds(50))) eval->DeliverPacket();
    }
    // A fatal assertion leaves only this helper. The calling test goes on with its next line, so
    // its later checks may fail as well after a hang.
    ASSERT_EQ(eval->Fields().start, 0) << "the capture did not stop";
  }

  // Does what ticking the start box does: the field is set first, then the handler acts on it. The
  // same handler with start at 0 is the manual stop, which the tests write out by hand.
  void Start(std::uint32_t limit = 10) {
    eval->Fields().limit = limit;
    eval->Fields().start = 1;
    eval->OnStart();
  }

  // A packet handed straight to the handler, as the hand-over would.
  void Packet(std::uint32_t channel, const std::vector<std::uint8_t>& bytes, std::int64_t stamp) {
    // Skips the hand-over and its threads, so the handler runs at once on the test's thread and
    // the stamp, in counter ticks, is exactly the one given.
    eval->HandlePacket(channel, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                       static_cast<std::uint64_t>(stamp));
  }

  // The order of the members matters: they are destroyed from last to first, so eval goes before
  // the waker, the trace, the view and the panel it was given references to.
  std::unique_ptr<testing::PanelOnSim> p;
  FieldsView view;
  audio::OscTrace osc;
  handover::BlockingWaker loop;
  std::unique_ptr<AudioEval> eval;
  bool opened = false;
};

// Reads the board through a handle of its own, not through the window, so a test sees what really
// reached the device. The value starts at 0, which no test here expects for a rate or a width.
std::uint32_t Param(sim::SimBoard& board, std::uint32_t channel, std::uint32_t id) {
  const sdk::TwHandle h = board.TwChannelOpen(channel);
  std::uint32_t value = 0;
  board.TwGetAudioPara(h, id, &value);
  board.TwChannelClose(h);
  return value;
}

// A file that can't be opened gives an empty vector and no error, so callers check the size before
// they index into it or compare its contents.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number, as WAV headers store them. The top byte is made unsigned before
// the shift, since 128 or more shifted by 24 would not fit an int. There is no bounds check: the
// caller has to know that four bytes follow.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// ---- Opening, closing and the channel list ----

TEST_F(Eval, OpensOnChannelZeroWithItsParametersAndHoldsTheSelector) {
  Open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(eval->Fields().channelEntries.size(), 8u);
  EXPECT_EQ(eval->ChannelIndex(), 0);
  EXPECT_EQ(eval->Fields().info,
            "Select channel 0/audio channels=8\n48000hz 16bit mono=1 vol=8 pack=4096\nStatus 1");
  // The selections are positions in the lists, not values. Going by the tests here, rate 0 is
  // 8000, 1 is 16000, 3 is 44100 and 4 is 48000, and width 0 is 8 bits and 1 is 16.
  EXPECT_EQ(eval->Fields().rateSelection, 4);
  EXPECT_EQ(eval->Fields().bitsSelection, 1);
  EXPECT_EQ(eval->Fields().volumeEntry, 8u);
  EXPECT_EQ(eval->Fields().packetSizeEntry, 4096u);
  EXPECT_EQ(eval->Fields().attenuation, audio::kNoAttenuation);
  EXPECT_NE(eval->GpioBlock(), 0u);
  EXPECT_EQ(Probe::ChannelHandle(*eval), 0u) << "no channel is held while idle";
  // The open window holds one lock on the panel's board, and closing has to give it back, so the
  // count is checked on both sides of OnCancel.
  EXPECT_EQ(p->panel.BoardLockCount(), 1);
  EXPECT_TRUE(handover::StreamPort::Evaluation().Attached(*eval));

  eval->OnCancel();
  EXPECT_EQ(view.ends, 1);
  EXPECT_EQ(p->panel.BoardLockCount(), 0);
  EXPECT_EQ(p->board.OpenGpioBlocks(), 0) << "the main panel keeps no block open between operations";
  EXPECT_FALSE(handover::StreamPort::Evaluation().Attached(*eval));
}

TEST_F(Eval, DeviceWithoutUsableDetailOrChannelsEndsAtOnce) {
  struct Case {
    const char* name;
    bool detailFails;
    std::int32_t channels;
    const char* message;
  };
  for (const Case& c : {Case{"detail fails", true, 8, text::kDeviceDetailError},
                        Case{"no channels", false, 0, text::kNoAudioChannels},
                        Case{"negative count", false, -1, text::kNoAudioChannels}}) {
    SCOPED_TRACE(c.name);
    // Assigned in place, because each new AudioEval is given a reference to this same object. The
    // messages and the end count then belong to one case alone.
    view = FieldsView{};
    sim::BoardSettings settings;
    settings.devices[0].deviceDetailFails = c.detailFails;
    settings.devices[0].audioChannels = c.channels;
    Open(settings);
    EXPECT_FALSE(opened);
    EXPECT_EQ(view.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(view.ends, 1);
    EXPECT_EQ(p->panel.BoardLockCount(), 0);
    // A failed opening may leave the selector untouched or switch it and switch it back. Both
    // pass; a last state of false would mean that the selector stayed held.
    EXPECT_TRUE(p->view.selectorStates.empty() || p->view.selectorStates.back());
    eval.reset();
  }
}

TEST_F(Eval, ChannelIsTheNumberInTheEntryNotItsPosition) {
  sim::BoardSettings settings;
  settings.devices[0].audioChannels = 12;
  Open(settings);
  ASSERT_TRUE(opened);
  // Sorted as text, twelve channels run Chan0, Chan1, Chan10, Chan11, Chan2 and so on. Position 2
  // is therefore channel 10 and position 4 is channel 2, and using the position as the channel
  // would pick the wrong one.
  ASSERT_EQ(eval->Fields().channelEntries[2], "Chan10") << "the list keeps its entries sorted as text";
  EXPECT_EQ(eval->Fields().channelEntries[4], "Chan2");

  eval->Fields().gainSw = eval->Fields().micOn = 1;  // as channel 0's boxes might show
  eval->Fields().channelSelection = 2;
  eval->OnChannelChange();
  EXPECT_EQ(eval->Fields().gainSw, 0);
  EXPECT_EQ(eval->Fields().micOn, 0);
  EXPECT_EQ(eval->ChannelIndex(), 10);
  EXPECT_EQ(eval->Fields().info.rfind("Select channel 10/", 0), 0u) << eval->Fields().info;
  EXPECT_EQ(eval->Fields().attenuation, audio::kNoAttenuation);

  // Channels beyond the eight of the tables have no switch lines and no
  // attenuation slot at the MCU.
  eval->Fields().gainSw = 1;
  eval->OnGainSw();
  EXPECT_EQ(eval->Fields().info, text::kUpdateError);
  eval->Fields().attenuation = 5;
  eval->OnSetAttenuation();
  EXPECT_EQ(eval->Fields().info, text::kUpdateError);
  // Its capture streams the channel the table maps 10 mod 8 to.
  EXPECT_EQ(audio::StreamChannelOf(10), 6u);
}

TEST_F(Eval, ChannelThatFailsToOpenKeepsTheValuesShown) {
  sim::BoardSettings settings;
  // Only channel 3 refuses to open, so the window starts normally on channel 0 and the failure
  // comes with the change of channel.
  settings.devices[0].channelOpenFails = {3};
  Open(settings);
  eval->SelectChannel(3);
  eval->OnChannelChange();
  EXPECT_EQ(eval->Fields().info, text::kChannelOpenError);
  // The rate and packet size are still those read from channel 0, although the selection has moved
  // to channel 3.
  EXPECT_EQ(eval->Params().sampleRate, 48000);
  EXPECT_EQ(eval->Fields().packetSizeEntry, 4096u);
}

TEST_F(Eval, RateNotInTheListKeepsTheRateSelection) {
  Open();
  // The values are set behind the window's back through a separate handle, and the window learns
  // of them only when OnChannelChange reads the channel.
  const sdk::TwHandle h = p->board.TwChannelOpen(1);
  p->board.TwSetAudioPara(h, sdk::kAudioSampleRate, 22050);
  p->board.TwSetAudioPara(h, sdk::kAudioBitsPerSample, 8);
  p->board.TwChannelClose(h);
  eval->SelectChannel(1);
  eval->OnChannelChange();
  // The parameters hold the true rate even though the list can't show it, so the list's selection
  // must not be taken for the channel's rate. The width of 8 has an entry and does move its
  // selection.
  EXPECT_EQ(eval->Params().sampleRate, 22050);
  EXPECT_EQ(eval->Fields().rateSelection, 4) << "still on 48000 from channel 0";
  EXPECT_EQ(eval->Fields().bitsSelection, 0);
}

// ---- SetAllChan ----

TEST_F(Eval, SetAllChanWritesTheLimitedEntriesToEveryChannel) {
  struct Case {
    std::uint32_t volumeEntry;
    std::uint32_t packetEntry;
    std::uint32_t volume;
    std::uint32_t packet;
  };
  Open();
  // The two entries are limited in different ways. The volume keeps its low four bits, so 16
  // becomes 0 and 31 becomes 15, while the packet size stops at 8192, so 9000 becomes 8192 and
  // 8191 stays. The largest unsigned value also has to end at 8192, which fails if it is compared
  // as a signed -1.
  for (const Case& c : {Case{16, 9000, 0, 8192}, Case{31, 8191, 15, 8191}, Case{5, 0xFFFFFFFF, 5, 8192}}) {
    SCOPED_TRACE(c.volumeEntry);
    eval->Fields().rateSelection = 1;  // 16000
    eval->Fields().bitsSelection = 0;  // 8
    eval->Fields().volumeEntry = c.volumeEntry;
    eval->Fields().packetSizeEntry = c.packetEntry;
    eval->OnSetAllChan();
    EXPECT_EQ(eval->Fields().info, text::kSetParamsOk);
    // The limited values are written back to the fields, so the window shows what was sent and not
    // what was typed.
    EXPECT_EQ(eval->Fields().volumeEntry, c.volume);
    EXPECT_EQ(eval->Fields().packetSizeEntry, c.packet);
    for (std::uint32_t ch = 0; ch < 8; ++ch) {
      EXPECT_EQ(Param(p->board, ch, sdk::kAudioSampleRate), 16000u);
      EXPECT_EQ(Param(p->board, ch, sdk::kAudioBitsPerSample), 8u);
      EXPECT_EQ(Param(p->board, ch, sdk::kAudioVolume), c.volume);
      EXPECT_EQ(Param(p->board, ch, sdk::kAudioPacketLength), c.packet);
    }
  }
}

TEST_F(Eval, SetAllChanWithoutSelectionKeepsTheValuesLastRead) {
  Open();
  // A selection of -1 means that no entry is chosen. It must not be used as an index; the rate and
  // width read from the channel are sent instead.
  eval->Fields().rateSelection = -1;
  eval->Fields().bitsSelection = -1;
  eval->OnSetAllChan();
  EXPECT_EQ(eval->Fields().info, text::kSetParamsOk);
  EXPECT_EQ(eval->Params().sampleRate, 48000);
  EXPECT_EQ(eval->Params().bits, 16);
  EXPECT_EQ(Param(p->board, 5, sdk::kAudioSampleRate), 48000u);
}

TEST_F(Eval, SetAllChanTriesEveryChannelAndReportsAnyFailure) {
  sim::BoardSettings settings;
  // The failing channel lies in the middle, so a loop that gave up at the first error would leave
  // channel 7 at its old rate.
  settings.devices[0].channelOpenFails = {2};
  Open(settings);
  eval->Fields().rateSelection = 0;  // 8000
  eval->OnSetAllChan();
  EXPECT_EQ(eval->Fields().info, text::kSetParamsError);
  EXPECT_EQ(Param(p->board, 7, sdk::kAudioSampleRate), 8000u) << "channels after the failing one are still set";
}

// A refused set-up leaves the device as it was, and the window with what
// the device has: the packet time and a recording's header are the stream's.
TEST_F(Eval, SetAllChanThatIsRefusedLeavesTheWindowWithTheDevicesParameters) {
  sim::BoardSettings settings = Fast();
  // Only the rate is refused. The width set by the same call is accepted, so the window has to
  // read the device again and can neither keep all its entries nor take all of them back.
  settings.devices[0].refusedRates = {44100};
  Open(settings);
  eval->Fields().rateSelection = 3;  // 44100
  eval->Fields().bitsSelection = 0;  // 8
  eval->OnSetAllChan();
  EXPECT_EQ(eval->Fields().info, text::kSetParamsError);
  EXPECT_EQ(Param(p->board, 0, sdk::kAudioSampleRate), 48000u);
  EXPECT_EQ(Param(p->board, 0, sdk::kAudioBitsPerSample), 8u) << "the other values were set";
  EXPECT_EQ(eval->Params().sampleRate, 48000);
  EXPECT_EQ(eval->Params().bits, 8);
  EXPECT_EQ(eval->Fields().rateSelection, 4) << "48000";
  EXPECT_EQ(eval->Fields().bitsSelection, 0);

  testing::TempDir dir;
  eval->SelectFile(dir.Path() / "rate.wav");
  eval->Fields().saveToFile = 1;
  Start();
  // 4096 bytes at 48000 bytes a second last 85.333 ms. Had the refused 44100 been kept, the text
  // would say about 92.880 ms.
  EXPECT_NE(eval->Fields().info.find("PacketTime 85.333[ms]"), std::string::npos) << eval->Fields().info;
  RunUntilStopped();
  const std::vector<std::uint8_t> file = ReadFile(dir.Path() / "rate.wav");
  ASSERT_GE(file.size(), 44u);
  // A WAV header holds the sample rate at byte 24, so this checks that the recording carries the
  // device's rate and not the one asked for.
  EXPECT_EQ(U32At(file, 24), 48000u);
}

// ---- Switch lines and attenuation ----

TEST_F(Eval, SwitchLinesFollowTheChannelTables) {
  Open();
  eval->Fields().gainSw = 1;
  eval->OnGainSw();
  EXPECT_EQ(eval->Fields().info, "Update Gain_SW(GPIO[8]=1) Ok");
  EXPECT_TRUE(p->board.LineLevel(0, 8));

  eval->SelectChannel(5);
  eval->OnChannelChange();
  EXPECT_EQ(eval->Fields().gainSw, 0);
  eval->Fields().micOn = 1;
  eval->OnMicOn();
  EXPECT_EQ(eval->Fields().info, "Update Mic_ON(GPIO[35]=1) Ok");
  EXPECT_TRUE(p->board.LineLevel(0, 35));
  // The line next to the one written has to stay low, which catches a table entry that is off by
  // one.
  EXPECT_FALSE(p->board.LineLevel(0, 34));

  // Back on channel 0 the lines are read again.
  eval->SelectChannel(0);
  eval->OnChannelChange();
  // Channel 5 had cleared the box, so a 1 can only come from reading the line again, not from a
  // value left in the window.
  EXPECT_EQ(eval->Fields().gainSw, 1);
  EXPECT_EQ(eval->Fields().micOn, 0);
  eval->Fields().gainSw = 0;
  eval->OnGainSw();
  EXPECT_EQ(eval->Fields().info, "Update Gain_SW(GPIO[8]=0) Ok");
  EXPECT_FALSE(p->board.LineLevel(0, 8));
}

TEST_F(Eval, SwitchLineWriteThatFailsIsAnUpdateError) {
  Open();
  // The failure is placed relative to the line operations counted so far, so the test does not
  // depend on how many of them opening the window took.
  p->board.InjectLineOpFailures(p->board.CallCounts().lineOps + 1, 0);
  eval->Fields().micOn = 1;
  eval->OnMicOn();
  EXPECT_EQ(eval->Fields().info, text::kUpdateError);
}

TEST_F(Eval, AttenuationIsLimitedSentAndRememberedPerChannel) {
  Open();
  eval->SelectChannel(2);
  eval->OnChannelChange();
  EXPECT_EQ(eval->Fields().attenuation, audio::kNoAttenuation);
  eval->Fields().attenuation = 200;
  eval->OnSetAttenuation();
  EXPECT_EQ(eval->Fields().info, text::kAttenuationOk);
  // The limit is a ceiling of 127, not a mask: 200 becomes 127. The field, the MCU and the value
  // remembered for the channel all have to hold the limited number.
  EXPECT_EQ(eval->Fields().attenuation, 127u);
  EXPECT_EQ(p->board.Mcu(0).Attenuation(2), 127);

  eval->SelectChannel(6);
  eval->OnChannelChange();
  // Channel 6 must show no attenuation of its own yet, or the value would be kept once for the
  // window and not once for each channel.
  EXPECT_EQ(eval->Fields().attenuation, audio::kNoAttenuation);
  eval->Fields().attenuation = 40;
  eval->OnSetAttenuation();
  EXPECT_EQ(p->board.Mcu(0).Attenuation(6), 40);

  eval->SelectChannel(2);
  eval->OnChannelChange();
  EXPECT_EQ(eval->Fields().attenuation, 127u);
}

TEST_F(Eval, AttenuationToASilentMcuIsAnErrorAndNotRemembered) {
  sim::BoardSettings settings;
  settings.devices[0].mcu.readyAfterPolls = sim::kNever;
  Open(settings);
  eval->Fields().attenuation = 12;
  eval->OnSetAttenuation();
  EXPECT_EQ(eval->Fields().info, text::kUpdateError);
  // Changing to the same channel loads the remembered value again. The 12 is gone, so a value is
  // remembered only after the MCU has taken it.
  eval->OnChannelChange();
  EXPECT_EQ(eval->Fields().attenuation, audio::kNoAttenuation);
}

// A field without a number is the user's to hear about from a handler that
// uses it, once; never from one that does not, nor from the packet path or
// the window's end, which stop a capture too.
TEST_F(Eval, OnlyAHandlerThatUsesAFieldWithoutNumberSaysSo) {
  constexpr std::uint32_t kAll =
      audio::kVolumeField | audio::kPacketLengthField | audio::kAttenuationField | audio::kLimitField;
  struct Case {
    std::uint32_t without;
    void (AudioEval::*handler)();
    bool told;
  };
  // Each handler is paired with fields it uses or ignores. Setting all channels needs the volume
  // and packet length, so either one missing is told, while a missing limit or attenuation is none
  // of its business.
  const Case cases[] = {
      {audio::kVolumeField, &AudioEval::OnSetAllChan, true},
      {audio::kPacketLengthField, &AudioEval::OnSetAllChan, true},
      {audio::kAttenuationField, &AudioEval::OnSetAttenuation, true},
      {audio::kLimitField, &AudioEval::OnTestAllChan, true},
      {audio::kLimitField | audio::kAttenuationField, &AudioEval::OnSetAllChan, false},
      {kAll, &AudioEval::OnChannelChange, false},
      {kAll, &AudioEval::OnGainSw, false},
  };
  const std::vector<std::string> told = {"Enter a positive integer."};
  Open(Fast());
  ASSERT_TRUE(opened);
  // This has to follow Open, because the pointer leads into the AudioEval that Open creates.
  view.report = &eval->Fields().fieldsWithoutNumber;
  for (const Case& c : cases) {
    view.messages.clear();
    view.without = c.without;
    (eval.get()->*c.handler)();
    EXPECT_EQ(view.messages, c.told ? told : std::vector<std::string>{}) << "fields " << c.without;
  }

  view.messages.clear();
  view.without = audio::kLimitField;
  // The missing number does not prevent the start: the message appears, and the capture runs with
  // the limit of 10 already in the fields.
  Start(10);  // the limit kept
  EXPECT_EQ(view.messages, told);
  RunUntilStopped();
  EXPECT_EQ(eval->Fields().seconds, 10u);
  Start(10);
  eval->OnCancel();
  // The messages are not cleared after the first start, so exactly two means one for each start
  // and none from the packets, the stop at the limit or the closing.
  EXPECT_EQ(view.messages, std::vector<std::string>(2, told[0]));
}

// The all-channel test takes the SDK's stream: a capture running when it
// opens is stopped first, its file written, and the info box says so.
TEST_F(Eval, TheAllChannelTestStopsARunningCaptureFirst) {
  Open(Fast());
  testing::TempDir dir;
  eval->SelectFile(dir.Path() / "before.wav");
  eval->Fields().saveToFile = 1;
  // The largest limit keeps the capture from ending by itself before the test window is opened.
  Start(3600);
  ASSERT_TRUE(eval->Capturing());
  // Several packets are delivered so that the file has audio in it. With the reference packet
  // alone it would hold nothing beyond its 44 header bytes.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(loop.WaitFor(kHangGuard));
    eval->DeliverPacket();
  }
  eval->OnTestAllChan();
  EXPECT_EQ(view.testAllRuns, 1);
  EXPECT_FALSE(eval->Capturing());
  EXPECT_EQ(eval->Fields().start, 0);
  const std::string& info = eval->Fields().info;
  EXPECT_NE(info.find("Write to file "), std::string::npos) << info;
  EXPECT_NE(info.find(StrFormat(text::kStopOkFmt, 0)), std::string::npos) << info;
  // The note comes after the stop's own text, so the summary of the interrupted capture stays
  // readable in the box.
  EXPECT_TRUE(info.ends_with(text::kStoppedForTestAll)) << info;
  EXPECT_GT(ReadFile(dir.Path() / "before.wav").size(), 44u);
}

TEST_F(Eval, ButtonsOpenTheirWindows) {
  Open();
  eval->OnTestAllChan();
  EXPECT_EQ(view.testAllRuns, 1);
  EXPECT_EQ(view.analysisRuns, 0);
  eval->OnAnalyze();
  EXPECT_EQ(view.testAllRuns, 1);
  EXPECT_EQ(view.analysisRuns, 1);
}

// ---- The packet handler's arithmetic, packets given by hand ----

// A window as a start leaves it, with a counter whose ticks per byte are a
// round number: 96000 bytes a second, 1000 ticks a byte.
struct Monitor : Eval {
  void SetUp() override {
    Open();
    // Sets the box without calling OnStart, so the handler accepts packets while the board streams
    // none. Each packet a test sees is one it gave itself.
    eval->Fields().start = 1;
    Probe::CounterFrequency(*eval) = 96'000'000;
    Probe::TicksPerByte(*eval) = 1000.0;
  }
  // The handler goes by the channel of the stream, which differs from the listed channel: listed
  // channel 0 is fed by stream channel 4.
  const std::uint32_t stream = audio::StreamChannelOf(0);
};

TEST_F(Monitor, FirstPacketOnlySetsTheReference) {
  Packet(stream, std::vector<std::uint8_t>(4096), 5000);
  // A stamp marks a packet's arrival, so the first packet's bytes belong to the time before the
  // origin. Counting them would make the stream look one whole packet ahead from then on.
  EXPECT_EQ(eval->Figures().Packets(), 0u);
  EXPECT_EQ(eval->Figures().OriginSet(), 1);
  EXPECT_EQ(eval->Figures().FirstStamp(), 5000);
  EXPECT_EQ(eval->Figures().ByteTotal(), 0u);
}

TEST_F(Monitor, JitterIsTheStreamsLagInBytes) {
  struct Case {
    const char* name;
    std::int64_t offsetTicks;  // arrival against what the byte count calls for
    std::int32_t jitter;
  };
  // At 1000 ticks a byte the second packet is due at 4,096,000 ticks. Arriving 96,000 ticks later
  // gives a jitter of 96 bytes, and 500 ticks later is half a byte, which is cut to 0 and not
  // rounded up.
  for (const Case& c : {Case{"on time", 0, 0}, Case{"1 ms late", 96'000, 96}, Case{"1 ms early", -96'000, -96},
                        Case{"half a byte late", 500, 0}}) {
    SCOPED_TRACE(c.name);
    Probe::Figures(*eval).Restart();
    Packet(stream, std::vector<std::uint8_t>(4096), 0);
    Packet(stream, std::vector<std::uint8_t>(4096), 4096 * 1000 + c.offsetTicks);
    EXPECT_EQ(eval->Figures().JitterCur(), c.jitter);
    // The extremes start at 0 after Restart, so a stream that only runs late keeps a minimum of 0,
    // and one that only runs early keeps a maximum of 0.
    EXPECT_EQ(eval->Figures().JitterMin(), std::min(0, c.jitter));
    EXPECT_EQ(eval->Figures().JitterMax(), std::max(0, c.jitter));
  }
}

TEST_F(Monitor, SecondsCountTheBytesOfAudio) {
  Probe::Params(*eval).sampleRate = 48000;
  Probe::Params(*eval).bits = 16;
  Packet(stream, std::vector<std::uint8_t>(8000), 0);
  // The first packet set the origin, so these twelve count: 12 times 8000 is 96000 bytes, one
  // second at 48000 samples of two bytes.
  for (int i = 1; i <= 12; ++i) Packet(stream, std::vector<std::uint8_t>(8000), i * 8'000'000LL);
  EXPECT_EQ(eval->Figures().ByteTotal(), 96000u);
  EXPECT_EQ(eval->Fields().seconds, 1u);

  Probe::Params(*eval).bits = 8;  // one byte a sample: the same bytes are two seconds
  // Put back to 88000 so that the next packet ends exactly on 96000 bytes, the boundary of the
  // second second at one byte a sample. A count that came out one short would show 1.
  FiguresProbe::SetByteTotal(Probe::Figures(*eval), 88000);
  Packet(stream, std::vector<std::uint8_t>(8000), 13 * 8'000'000LL);
  EXPECT_EQ(eval->Fields().seconds, 2u);
}

TEST_F(Monitor, LevelOfSixteenAndEightBitPackets) {
  Probe::Params(*eval).sampleRate = 48000;
  // 85 whole periods of 48 samples.
  constexpr int kSamples = 85 * 48;
  std::vector<std::uint8_t> fullSine16(kSamples * 2);
  std::vector<std::uint8_t> fullSine8(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    const double s = std::sin(2 * std::numbers::pi * i / 48.0);
    const auto v16 = static_cast<std::int16_t>(std::lround(s * 32767.0));
    // Low byte first, the order in which 16-bit samples arrive in a packet.
    fullSine16[2 * i] = static_cast<std::uint8_t>(v16 & 0xFF);
    fullSine16[2 * i + 1] = static_cast<std::uint8_t>((v16 >> 8) & 0xFF);
    fullSine8[i] = static_cast<std::uint8_t>(std::lround(128.0 + s * 127.0));
  }
  struct Case {
    const char* name;
    std::int32_t bits;
    std::vector<std::uint8_t> bytes;
    const char* level;
  };
  // The level is measured against a full-scale sine, so such a sine reads about 0. In 8 bits its
  // peak is 127 of 128, which costs a few hundredths of a decibel. Silence and a packet without
  // one whole sample have no logarithm to take and show the floor of -99.
  for (const Case& c : {Case{"16-bit full-scale sine", 16, fullSine16, "-0.00 Db"},
                        Case{"16-bit silence", 16, std::vector<std::uint8_t>(4096), "-99.00 Db"},
                        Case{"16-bit packet of one byte", 16, std::vector<std::uint8_t>(1, 0x7F), "-99.00 Db"},
                        Case{"8-bit silence at 128", 8, std::vector<std::uint8_t>(4096, 128), "-99.00 Db"},
                        Case{"8-bit full-scale sine", 8, fullSine8, "-0.06 Db"}}) {
    SCOPED_TRACE(c.name);
    Probe::Params(*eval).bits = c.bits;
    // With the origin already set, the single packet of each case is handled as a counted one and
    // not as the reference.
    FiguresProbe::SetOrigin(Probe::Figures(*eval), true);
    Packet(stream, c.bytes, 0);
    EXPECT_EQ(eval->Fields().levelText, c.level);
  }
  // 8-bit samples are widened around 128.
  Probe::Params(*eval).bits = 8;
  Packet(stream, {0, 128, 255}, 0);
  EXPECT_EQ(Probe::Samples(*eval)[0], -128);
  EXPECT_EQ(Probe::Samples(*eval)[1], 0);
  EXPECT_EQ(Probe::Samples(*eval)[2], 127);
}

TEST_F(Monitor, OtherChannelsAndStoppedWindowsAreIgnored) {
  Probe::DropCount(*eval) = 3;
  Packet(audio::StreamChannelOf(1), std::vector<std::uint8_t>(64), 0);
  EXPECT_EQ(eval->Figures().OriginSet(), 0);
  EXPECT_EQ(eval->Fields().dropShown, 3u) << "a packet of another channel still refreshes the drop figure";

  // A stopped window ignores the packet before it refreshes anything, so the figure stays at 3
  // although the count is now 5.
  eval->Fields().start = 0;
  Probe::DropCount(*eval) = 5;
  Packet(stream, std::vector<std::uint8_t>(64), 0);
  EXPECT_EQ(eval->Figures().OriginSet(), 0);
  EXPECT_EQ(eval->Fields().dropShown, 3u);
}

TEST_F(Monitor, NoRateMeansNoDivisionByIt) {
  Probe::Params(*eval).sampleRate = 0;
  Probe::Params(*eval).bits = 16;
  // With no rate there are no bytes a second and no ticks a byte. Jitter and seconds have to stay
  // 0 here, as dividing by either would give infinity or NaN.
  Probe::TicksPerByte(*eval) = 0.0;
  Packet(stream, std::vector<std::uint8_t>(4096), 0);
  Packet(stream, std::vector<std::uint8_t>(4096), 123456);
  EXPECT_EQ(eval->Figures().JitterCur(), 0);
  EXPECT_EQ(eval->Fields().seconds, 0u);
  EXPECT_EQ(eval->Fields().start, 1) << "no seconds, so no limit";
}

TEST_F(Monitor, RefusedPacketsAreDrops) {
  const std::vector<std::uint8_t> big(sdk::kMaxPacketBytes + 1);
  // OnStreamData is the stream's entry, ahead of the hand-over. A packet one byte over the largest
  // size and an empty one are both turned away there and counted as drops, and neither reaches the
  // handler.
  EXPECT_EQ(eval->OnStreamData(stream, big.data(), sdk::kMaxPacketBytes + 1, 0), 0);
  EXPECT_EQ(eval->OnStreamData(stream, big.data(), 0, 0), 0);
  EXPECT_EQ(eval->Drops(), 2u);
}

// ---- Captures on the simulated board, in scaled time ----

TEST_F(Eval, CaptureStopsAtTheLimitWithTheSummaryOfAManualStop) {
  Open(Fast());
  Start(5);  // limits below 10 become 10
  EXPECT_EQ(eval->Fields().limit, 10u);
  // 4096 bytes at 96000 bytes a second last 42.667 ms.
  EXPECT_EQ(eval->Fields().info, "Capture Start success ch 0\nPacketTime 42.667[ms]\n");
  EXPECT_FALSE(eval->Controls().channelList);
  EXPECT_FALSE(eval->Controls().setAllButton);
  EXPECT_FALSE(eval->Controls().selectFile);
  EXPECT_FALSE(eval->Controls().limitEdit);
  EXPECT_TRUE(eval->Capturing());

  RunUntilStopped();
  EXPECT_FALSE(eval->Capturing());
  EXPECT_EQ(eval->Fields().seconds, 10u);
  // 10 s of 96000 bytes in 4096-byte packets: the packet that completes them.
  EXPECT_EQ(eval->Figures().Packets(), 235u);
  // Ten seconds are 960000 bytes, or 234.375 packets, so packet 235 crosses the limit. The total
  // is then 962560 bytes and the summary's time 10.026667 seconds, a little over the limit.
  EXPECT_EQ(eval->Figures().ByteTotal(), 235u * 4096);
  EXPECT_EQ(eval->Fields().dropShown, 0u);
  EXPECT_EQ(eval->Figures().JitterMin(), 0);
  EXPECT_LE(eval->Figures().JitterMax(), 1) << "stamps without jitter or drift arrive on time";
  EXPECT_EQ(eval->Fields().info.rfind("Captured 962560 bytes (Lost 0 bytes)\nCaptured time 10.026667(sec)  Sample Rate ", 0),
            0u)
      << eval->Fields().info;
  EXPECT_NE(eval->Fields().info.find("Sample Rate 48000.000\nCapture Stop success ch:0\n"), std::string::npos)
      << eval->Fields().info;
  EXPECT_TRUE(eval->Controls().channelList);
  EXPECT_TRUE(eval->Controls().selectFile);
  EXPECT_FALSE(eval->Controls().saveToFile) << "no file chosen";
  // The default tone peaks at -6 dBFS; a packet holds no whole number of its periods.
  EXPECT_NEAR(std::stod(eval->Fields().levelText), -6.02, 0.05) << eval->Fields().levelText;
}

// The newest samples of a capture stay in the window for others to read
// (the analysis window's spectrum): exactly the board's samples of the
// counted packets, as fractions of the width's full scale.
TEST_F(Eval, HistoryHoldsTheNewestSamplesOfTheCapture) {
  for (const std::uint32_t bits : {16u, 8u}) {
    SCOPED_TRACE(bits);
    eval.reset();  // before the board it holds on to
    Open(Fast());
    // Listed channel 0 reads SDK channel 0's parameters and streams channel 4.
    for (const std::uint32_t channel : {0u, 4u}) {
      const sdk::TwHandle h = p->board.TwChannelOpen(channel);
      ASSERT_EQ(p->board.TwSetAudioPara(h, sdk::kAudioBitsPerSample, bits), 1);
      p->board.TwChannelClose(h);
    }
    // The width was changed on the board after the window had read it, so the channel has to be
    // read again before the start.
    eval->OnChannelChange();
    ASSERT_EQ(eval->Params().bits, static_cast<std::int32_t>(bits));
    EXPECT_EQ(eval->MonitoredChannel(), 4u);
    Start(10);
    EXPECT_EQ(eval->History().Total(), 0u) << "a capture starts a history of its own";
    RunUntilStopped();

    // Packet 0 only sets the time origin; packets 1 to N are counted.
    const std::uint32_t sampleBytes = bits / 8;
    const std::uint64_t counted = eval->Figures().Packets();
    EXPECT_EQ(eval->History().Total(), counted * 4096 / sampleBytes);
    EXPECT_EQ(eval->History().Size(), audio::kHistorySamples);
    // Treats the history as a whole number of packets. At 8 bits each packet fills twice as many
    // samples, so half as many packets fit.
    const std::uint64_t packetsHeld = audio::kHistorySamples * sampleBytes / 4096;
    sim::AudioParams params;
    params.bits = bits;
    std::vector<std::uint8_t> bytes(audio::kHistorySamples * sampleBytes);
    // Finds the oldest packet still held. If packets 1 to 235 were counted and two were held, 235
    // + 1 - 2 gives 234, so the held ones are 234 and 235. The buffer spans all of them and is
    // generated in one run.
    sim::GeneratePacket(sim::DefaultChannelSettings(4), params, counted + 1 - packetsHeld, bytes);
    std::vector<double> expected;
    for (std::size_t i = 0; i < audio::kHistorySamples; ++i) {
      expected.push_back(bits == 16 ? static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)) / 32768.0
                                    : (bytes[i] - 128) / 128.0);
    }
    std::vector<double> held;
    eval->History().CopyLatest(audio::kHistorySamples, held);
    // The comparison can be exact, because dividing by 32768 or 128 loses nothing in a double.
    EXPECT_EQ(held, expected);
  }
}

TEST_F(Eval, LimitIsClampedAtTheTop) {
  Open(Fast());
  Start(5000);
  EXPECT_EQ(eval->Fields().limit, 3600u);
  // The capture is stopped by hand, since 3600 seconds of audio would still take 18 seconds at
  // this time scale.
  eval->Fields().start = 0;
  eval->OnStart();
}

TEST_F(Eval, StopWithoutACountedPacketReportsNoTimeAndNoRate) {
  sim::BoardSettings settings;
  // At this scale a packet of 42.667 ms takes over 40 seconds to arrive, so the stop is certain to
  // come first.
  settings.stream.timeScale = 0.001;  // nothing arrives before the stop
  Open(settings);
  // Without a counted packet the summary has to show zeros. A time left in the figures would
  // otherwise appear as the length of a capture that received nothing.
  FiguresProbe::SetElapsed(Probe::Figures(*eval), 12345.0);  // left from an earlier capture
  Start();
  eval->Fields().start = 0;
  eval->OnStart();
  EXPECT_EQ(eval->Fields().info,
            "Captured 0 bytes (Lost 0 bytes)\nCaptured time 0.000000(sec)  Sample Rate 0.000\n"
            "Capture Stop success ch:0\n");
}

TEST_F(Eval, StreamFaultsShowAsDropsAndLostBytes) {
  struct Case {
    const char* name;
    sim::StreamSettings stream;
    bool someDrops;
    std::int32_t lostPerPacket;
  };
  sim::StreamSettings oversize;
  oversize.oversizeEvery = 3;
  sim::StreamSettings empty;
  empty.emptyEvery = 4;
  sim::StreamSettings shorter;
  shorter.shortEvery = 1;
  shorter.shortBytes = 100;
  for (const Case& c : {Case{"oversized packets", oversize, true, 0}, Case{"empty packets", empty, true, 0},
                        Case{"short packets", shorter, false, 100}}) {
    SCOPED_TRACE(c.name);
    sim::BoardSettings settings = Fast();
    // Copied one by one, because the time scale set by Fast lives in the same structure and
    // assigning the whole of it would put back the default speed.
    settings.stream.oversizeEvery = c.stream.oversizeEvery;
    settings.stream.emptyEvery = c.stream.emptyEvery;
    settings.stream.shortEvery = c.stream.shortEvery;
    settings.stream.shortBytes = c.stream.shortBytes;
    Open(settings);
    Start();
    RunUntilStopped();
    // Oversized and empty packets are refused whole, so they raise the drop figure but not the
    // lost bytes. Short packets are accepted, and each counted one adds the 100 bytes it lacks.
    EXPECT_EQ(eval->Fields().dropShown > 0, c.someDrops);
    const std::string lost = StrFormat("(Lost %d bytes)", c.lostPerPacket * static_cast<int>(eval->Figures().Packets()));
    EXPECT_NE(eval->Fields().info.find(lost), std::string::npos) << eval->Fields().info;
    eval.reset();
  }
}

// A 16-bit packet one byte short ends in half a sample: that byte is no
// audio, so it is left out of the file and counted as lost, and every later
// sample keeps its place.
TEST_F(Eval, APacketEndingInAPartialSampleShiftsNothingInTheRecording) {
  sim::BoardSettings settings = Fast();
  settings.stream.shortEvery = 3;
  settings.stream.shortBytes = 1;
  Open(settings);
  testing::TempDir dir;
  eval->SelectFile(dir.Path() / "odd.wav");
  eval->Fields().saveToFile = 1;
  Start();
  RunUntilStopped();
  const std::uint64_t packets = eval->Figures().Packets();
  ASSERT_GT(packets, 10u);
  const std::uint32_t packetLength = sim::AudioParams{}.packetLength;
  // Packet 0 is the reference; packets 2, 5, 8, ... (every third from 1) are short.
  const sim::ChannelSettings channel = sim::DefaultChannelSettings(audio::StreamChannelOf(0));
  std::vector<std::uint8_t> expected;
  std::vector<std::uint8_t> packet(packetLength);
  std::uint64_t shortPackets = 0;
  for (std::uint64_t k = 1; k <= packets; ++k) {
    sim::GeneratePacket(channel, sim::AudioParams{}, k, packet);
    const bool cut = (k + 1) % 3 == 0;
    shortPackets += cut ? 1 : 0;
    // A short packet brings 4095 bytes, which is 2047 whole samples and one byte over. Two bytes
    // are therefore missing from the file: the one that never came and the half sample that is
    // left out.
    expected.insert(expected.end(), packet.begin(), packet.end() - (cut ? 2 : 0));
  }
  // Counts only the leftover byte of each short packet, while the lost bytes in the text below
  // also include the one that never arrived, hence twice the number.
  EXPECT_EQ(eval->PartialSampleBytes(), shortPackets);
  const std::string written = StrFormat("Write to file %u bytes  (Lost %llu bytes)\n",
                                        static_cast<unsigned>(expected.size()),
                                        static_cast<unsigned long long>(2 * shortPackets));
  EXPECT_NE(eval->Fields().info.find(written), std::string::npos) << eval->Fields().info;
  const std::vector<std::uint8_t> file = ReadFile(dir.Path() / "odd.wav");
  ASSERT_EQ(file.size(), 44 + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));
}

TEST_F(Eval, FailedStartReportsCaptureErrorAndKeepsTheBoxTicked) {
  sim::BoardSettings settings;
  // Refuses the channel that is streamed, not the listed one, so the window opens and reads its
  // parameters normally and only the start of the capture fails.
  settings.devices[0].channelOpenFails = {audio::StreamChannelOf(0)};
  Open(settings);
  testing::TempDir dir;
  eval->SelectFile(dir.Path() / "never.wav");
  eval->Fields().saveToFile = 1;
  Start();
  // The memory for the recording is taken before the stream is started, so a failed start has to
  // release it again. The text shows the three steps in that order.
  EXPECT_EQ(eval->Fields().info, std::string(audio::kAllocateText) + text::kCaptureError + audio::kFreeMemoryText);
  EXPECT_EQ(eval->Fields().start, 1);
  EXPECT_FALSE(eval->Controls().channelList);
  EXPECT_FALSE(eval->Record().Held());

  // Clearing the box runs the stop path, which has no channel to stop.
  eval->Fields().start = 0;
  eval->OnStart();
  EXPECT_NE(eval->Fields().info.find(text::kCaptureError), std::string::npos);
  EXPECT_TRUE(eval->Controls().channelList);
}

TEST_F(Eval, RecordingHoldsTheStreamsBytesAfterTheReferencePacket) {
  Open(Fast());
  testing::TempDir dir;
  // Here the path comes through the file dialog's answer, whereas other tests hand it over with
  // SelectFile.
  view.choice = dir.Path() / "take.wav";
  eval->OnSelectFile();
  EXPECT_TRUE(eval->Controls().saveToFile);
  eval->Fields().saveToFile = 1;
  Start();
  EXPECT_EQ(eval->Fields().info.rfind(audio::kAllocateText, 0), 0u);
  EXPECT_TRUE(eval->Record().Held());
  RunUntilStopped();
  EXPECT_FALSE(eval->Record().Held());
  EXPECT_NE(eval->Fields().info.find("Write to file 962560 bytes  (Lost 0 bytes)\n"), std::string::npos) << eval->Fields().info;
  EXPECT_NE(eval->Fields().info.find(audio::kFreeMemoryText), std::string::npos);
  EXPECT_TRUE(eval->Controls().saveToFile) << "a stop with a path enables the box again";

  const std::vector<std::uint8_t> file = ReadFile(*view.choice);
  ASSERT_EQ(file.size(), 44u + 962560);
  EXPECT_EQ(U32At(file, 24), 48000u);
  // Byte 40 of the header holds the size of the audio data, which has to match the bytes that
  // follow the 44 of the header.
  EXPECT_EQ(U32At(file, 40), 962560u);
  // Packet 0 is the reference, so the recording starts with packet 1.
  const sim::ChannelSettings channel = sim::DefaultChannelSettings(audio::StreamChannelOf(0));
  std::vector<std::uint8_t> expected(962560);
  // One call generates the bytes of all 235 counted packets in a row, so a gap or a repeated
  // packet in the file would show as a difference.
  sim::GeneratePacket(channel, sim::AudioParams{}, 1, expected);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));
}

TEST_F(Eval, CancelledFileSelectionMakesTheWriteFail) {
  Open(Fast());
  // An empty choice is a cancelled dialog. The capture itself needs no path, so it starts and runs
  // to its limit; only the write at the end fails, and the memory is released all the same.
  view.choice.reset();
  eval->OnSelectFile();
  EXPECT_FALSE(eval->Controls().saveToFile);
  EXPECT_TRUE(eval->Fields().filePath.empty());
  eval->Fields().saveToFile = 1;  // the tick stays as it was
  Start();
  RunUntilStopped();
  EXPECT_NE(eval->Fields().info.find(audio::kWriteFailText), std::string::npos) << eval->Fields().info;
  EXPECT_NE(eval->Fields().info.find(audio::kFreeMemoryText), std::string::npos);
}

// A packet waits in the hand-over for the UI thread while the window closes:
// the close neither waits for it nor lets it through, and the file is written.
TEST_F(Eval, ClosingDuringACaptureStopsItAndWritesTheRecording) {
  Open(Fast());
  testing::TempDir dir;
  eval->SelectFile(dir.Path() / "closed.wav");
  eval->Fields().saveToFile = 1;
  Start(3600);
  for (int delivered = 0; delivered < 20;) {
    // A wait that times out delivers nothing and must not be counted, so the loop advances only on
    // a real delivery.
    if (loop.WaitFor(std::chrono::milliseconds(50))) {
      eval->DeliverPacket();
      ++delivered;
    }
  }
  ASSERT_TRUE(loop.WaitFor(kHangGuard)) << "the next packet waits, undelivered";
  const std::uint32_t counted = eval->Figures().Packets();
  eval->OnCancel();
  EXPECT_EQ(view.ends, 1);
  EXPECT_FALSE(eval->Capturing());
  EXPECT_NE(eval->Fields().info.find("Capture Stop success ch:0\n"), std::string::npos) << eval->Fields().info;
  EXPECT_FALSE(handover::StreamPort::Evaluation().Attached(*eval));
  // Stands for a wake that reaches the UI thread after the window has closed. It has to find
  // nothing to handle.
  eval->DeliverPacket();
  EXPECT_EQ(eval->Figures().Packets(), counted) << "no packet is handled after the close";
  // The counted packets leave out the reference packet, as the recording does, so the file is the
  // header plus 4096 bytes for each of them. The undelivered packet is in neither.
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / "closed.wav"), 44u + 4096u * counted);
  eval.reset();  // the board's capture threads end with the board
}

TEST(TruncateToInt32, SticksToTheRangeAndNaNIsZero) {
  struct Case {
    double in;
    std::int32_t out;
  };
  // Fractions are cut toward zero on both sides, so -95.99 gives -95 and not -96. Converting a
  // double outside the integer's range is undefined in C++, so the ends have to be caught before
  // the cast, and NaN needs a case of its own because each ordered comparison with it is false.
  for (const Case& c : {Case{95.99, 95}, Case{-95.99, -95}, Case{1e12, std::numeric_limits<std::int32_t>::max()},
                        Case{-1e12, std::numeric_limits<std::int32_t>::min()}, Case{std::nan(""), 0},
                        Case{std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()}}) {
    EXPECT_EQ(capture::TruncateToInt32(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace vexlo
