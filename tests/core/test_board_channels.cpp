// Each board's own channels: where a board's channels lie among the SDK's,
// when they cannot be told apart, and the audio window and the all-channel
// test on a board other than 0 measuring that board, not another.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/null_views.h"
#include "core/audio/all_chan_test.h"
#include "core/audio/audio_eval.h"
#include "core/capture/board_channels.h"
#include "core/handover/blocking_waker.h"
#include "core/sim/sim_board.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using capture::BoardChannels;
using capture::FindBoardChannels;

// Bounds the polling loops in the capture tests: when it runs out, the loop ends and the assertion
// after it fails, so a stream that stops delivering shows up as a failed test and not as a hang.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Makes one device for each entry, with device d getting counts[d] audio channels. The SDK's own
// channel count is left as it stands, so a test that needs it to disagree with the boards sets it
// afterwards.
sim::BoardSettings Boards(std::vector<std::int32_t> counts) {
  sim::BoardSettings s;
  s.devices.assign(counts.size(), sim::DeviceSettings{});
  for (std::size_t d = 0; d < counts.size(); ++d) s.devices[d].audioChannels = counts[d];
  return s;
}

// A board's first channel is the sum of the counts before it: with 8, 4 and 8 channels the boards
// begin at 0, 8 and 12. Board 0 begins at 0 whatever the others report, so it is still found in
// the cases that refuse a later board.
TEST(BoardChannels, EachBoardsChannelsFollowThoseOfTheBoardsBeforeIt) {
  struct Case {
    const char* name;
    sim::BoardSettings settings;
    std::uint32_t board;
    std::optional<BoardChannels> found;
    const char* error;  // when none is found: how the message begins
  };
  sim::BoardSettings mismatch = Boards({8, 4, 8});
  mismatch.sdk.channelCount = 8;
  sim::BoardSettings firstDetailFails = Boards({8, 4, 8});
  firstDetailFails.devices[0].deviceDetailFails = true;
  // Board 1's start could be worked out from board 0 alone, but without board 2's count the total
  // cannot be checked against the SDK's, so board 1 is refused too.
  sim::BoardSettings lastDetailFails = Boards({8, 4, 8});
  lastDetailFails.devices[2].deviceDetailFails = true;
  const Case cases[] = {
      {"board 0", Boards({8, 4, 8}), 0, BoardChannels{0, 0, 8}, nullptr},
      {"board 1", Boards({8, 4, 8}), 1, BoardChannels{1, 8, 4}, nullptr},
      {"board 2", Boards({8, 4, 8}), 2, BoardChannels{2, 12, 8}, nullptr},
      {"a board without audio before", Boards({0, 8}), 1, BoardChannels{1, 0, 8}, nullptr},
      {"a count that does not match, board 0", mismatch, 0, BoardChannels{0, 0, 8}, nullptr},
      {"a count that does not match, board 2", mismatch, 2, std::nullopt,
       "board 2's channels cannot be told apart from another board's: the SDK counts 8 channels, the boards' own "
       "counts add up to 20; only board 0's channels can be captured"},
      {"an earlier board's detail fails", firstDetailFails, 1, std::nullopt,
       "board 1's channels cannot be found: the detail of board 0 cannot be read"},
      {"a later board's detail fails, board 1", lastDetailFails, 1, std::nullopt,
       "board 1's channels cannot be told apart from another board's: the detail of board 2 cannot be read"},
      {"a later board's detail fails, board 0", lastDetailFails, 0, BoardChannels{0, 0, 8}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimBoard sim(c.settings);
    ASSERT_EQ(sim.TwInitSDK(), 1);
    std::string error;
    const auto found = FindBoardChannels(sim, sim.TwGetDeviceHandle(c.board), error);
    // Stops the test on a disagreement, because the branch below dereferences c.found whenever
    // found holds a value.
    ASSERT_EQ(found.has_value(), c.found.has_value()) << error;
    if (found) {
      EXPECT_EQ(found->board, c.found->board);
      EXPECT_EQ(found->first, c.found->first);
      EXPECT_EQ(found->count, c.found->count);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  sim::SimBoard sim(Boards({8}));
  ASSERT_EQ(sim.TwInitSDK(), 1);
  std::string error;
  // A handle that belongs to no device must give an error of its own and not fall back to board 0.
  EXPECT_FALSE(FindBoardChannels(sim, 0xBAD, error));
  EXPECT_EQ(error, "the device handle is none of the SDK's boards");
}

TEST(BoardChannels, OwnAndDescribeStayWithinTheBoard) {
  // The board covers SDK channels 8 up to but not including 12. Sdk adds the first channel (8 + 3
  // = 11), Own subtracts it and is empty on either side, at 7 and 12. Own(8) is a present 0, which
  // is not the same as empty.
  const BoardChannels b{1, 8, 4};
  EXPECT_EQ(b.Sdk(3), 11u);
  EXPECT_EQ(b.Own(8), std::optional<std::uint32_t>(0));
  EXPECT_EQ(b.Own(11), std::optional<std::uint32_t>(3));
  EXPECT_FALSE(b.Own(7));
  EXPECT_FALSE(b.Own(12));
  EXPECT_EQ(b.Describe(), "board 1, SDK channels 8-11");
  EXPECT_EQ((BoardChannels{0, 0, 1}).Describe(), "board 0, SDK channel 0");
  // With a count of 0 there is no last channel, so the text must not be built as a range from
  // first to first + count - 1, which would read 5-4.
  EXPECT_EQ((BoardChannels{2, 5, 0}).Describe(), "board 2, no SDK channels");
  EXPECT_EQ(b.Titled("Audio Test eval"), "Audio Test eval - board 1, SDK channels 8-11");
}

// The window's messages, kept.
class MessageView final : public app::NullEvalView {
 public:
  void ShowMessage(const std::string& message) override { messages.push_back(message); }
  std::vector<std::string> messages;
};

// Device 0 with 4 channels at 1 kHz, device 1 with 8 at 3 kHz, -20 dBFS:
// a level read off device 0 is 14 dB too high.
sim::BoardSettings TwoBoards() {
  sim::BoardSettings s = Boards({4, 8});
  s.stream.timeScale = 20;
  sim::ChannelSettings loud;
  loud.signal = {sim::SignalKind::Sine, 1000, -6};
  s.devices[0].channels.assign(4, loud);
  sim::ChannelSettings quiet;
  quiet.signal = {sim::SignalKind::Sine, 3000, -20};
  s.devices[1].channels.assign(8, quiet);
  return s;
}

// Open builds a panel on a simulated board, runs its start-up, then opens the audio window on the
// chosen device. It returns what the window's OnInitDialog returns, which is false when the board
// is refused, with the reason kept in view.
struct OnBoard : ::testing::Test {
  bool Open(sim::BoardSettings settings, std::uint32_t board) {
    p = std::make_unique<testing::PanelOnSim>(std::move(settings));
    p->panel.OnInitDialog();
    eval = std::make_unique<audio::AudioEval>(p->panel, p->board.TwGetDeviceHandle(board), view, osc, loop);
    return eval->OnInitDialog();
  }

  // Members are destroyed in reverse order, so at teardown eval goes first, while the panel, view,
  // trace and waker it was built with still exist.
  std::unique_ptr<testing::PanelOnSim> p;
  MessageView view;
  audio::OscTrace osc;
  handover::BlockingWaker loop;
  std::unique_ptr<audio::AudioEval> eval;
};

TEST_F(OnBoard, TheAudioWindowMeasuresItsOwnBoardsChannel) {
  ASSERT_TRUE(Open(TwoBoards(), 1));
  EXPECT_EQ(eval->Board().first, 4u);
  // The monitored channel is an SDK number: the board's first channel, 4, plus its own channel 4
  // gives 8.
  EXPECT_EQ(eval->MonitoredChannel(), 8u) << "listed channel 0 streams the board's channel 4";
  // rfind with position 0 tests only the start of the text. The count of 8 tells device 1 from
  // device 0, which has 4.
  EXPECT_EQ(eval->Fields().info.rfind("Select channel 0/audio channels=8\n", 0), 0u)
      << "the detail of device 1's channel: " << eval->Fields().info;
  eval->Fields().limit = 10;
  eval->Fields().start = 1;
  eval->OnStart();
  ASSERT_FALSE(eval->CaptureFailed()) << eval->Fields().info;
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  // Packets are delivered on this thread, and only after the waker reports one. The short wait
  // lets the deadline be looked at again even if no wake comes.
  while (eval->Figures().Packets() < 5 && std::chrono::steady_clock::now() < deadline) {
    if (loop.WaitFor(std::chrono::milliseconds(50))) eval->DeliverPacket();
  }
  ASSERT_GE(eval->Figures().Packets(), 5u);
  ASSERT_TRUE(eval->Figures().Level());
  EXPECT_NEAR(*eval->Figures().Level(), -20.0, 0.1) << "device 1's tone";
  eval->OnCancel();
}

TEST_F(OnBoard, ABoardWhoseChannelsCannotBeToldApartIsRefused) {
  sim::BoardSettings s = TwoBoards();
  // The boards' counts add up to 4 + 8 = 12, so an SDK count of 8 leaves board 1's place in doubt.
  s.sdk.channelCount = 8;
  EXPECT_FALSE(Open(s, 1));
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0],
            "board 1's channels cannot be told apart from another board's: the SDK counts 8 channels, the boards' "
            "own counts add up to 12; only board 0's channels can be captured\nContinue not possible");
  EXPECT_EQ(p->panel.BoardLockCount(), 0) << "the board selector is left free";
  view.messages.clear();
  EXPECT_TRUE(Open(s, 0)) << "board 0's channels begin at 0 whatever the count";
}

// The test's rows are the board's channels: on board 1 they count device 1's
// packets; on board 0, with 4 channels, rows 4 to 7 stay empty rather than
// counting board 1's.
TEST_F(OnBoard, TheAllChannelTestCountsOnlyItsBoardsChannels) {
  for (const std::uint32_t board : {0u, 1u}) {
    SCOPED_TRACE(board);
    ASSERT_TRUE(Open(TwoBoards(), board));
    app::NullTestView testView;
    handover::BlockingWaker testLoop;
    audio::AllChanTest test(eval->LentToTestAll(), p->board, testView, testLoop);
    test.OnInitDialog();
    test.Fields().start = 1;
    test.OnStart();
    const std::uint32_t rows = board == 0 ? 4 : 8;
    // Every row must have packets before the empty rows are looked at, so that their zeros are
    // read while audio is known to be flowing.
    const auto counted = [&] {
      for (std::uint32_t c = 0; c < rows; ++c) {
        if (test.Stats().m_figures[c].stream.Packets() < 3) return false;
      }
      return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!counted() && std::chrono::steady_clock::now() < deadline) {
      if (testLoop.WaitFor(std::chrono::milliseconds(50))) test.DeliverNotifications();
    }
    ASSERT_TRUE(counted());
    for (std::uint32_t c = rows; c < audio::kTestChannels; ++c) {
      EXPECT_EQ(test.Stats().m_figures[c].stream.Packets(), 0u) << "row " << c;
      // For board 0, rows 4 to 7 would fall on SDK channels 4 to 7, which are board 1's. This is
      // checked before the cancel, while the board's own channels are still being captured.
      EXPECT_FALSE(p->board.AudioCapturing(c + eval->Board().first)) << "row " << c;
    }
    // The test runs on what the audio window lent it, so it is ended before the window is.
    test.OnCancel();
    eval->OnCancel();
  }
}

}  // namespace
}  // namespace vexlo
