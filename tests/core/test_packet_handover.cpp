// The synchronous packet hand-over between an SDK thread and the UI thread.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/handover/packet_handover.h"

namespace vexlo {
namespace {

using handover::PacketHandOver;

// A stand-in UI thread: wakes are counted, and the test decides when the
// "UI" delivers.
struct Ui : PacketHandOver::Waker, PacketHandOver::Handler {
  void Wake() override {
    std::lock_guard lock(m);
    ++wakes;
    cv.notify_all();
  }
  void OnStreamPacket(std::uint32_t channel, std::uint32_t length) override {
    handled.push_back({channel, length});
    if (onPacket) onPacket();
  }
  void WaitForWake(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return wakes >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  int wakes = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> handled;
  std::function<void()> onPacket;
};

TEST(PacketHandOver, SendWaitsUntilTheUiHandledThePacket) {
  Ui ui;
  PacketHandOver h(ui, ui);
  std::atomic<bool> returned{false};
  std::thread sdk([&] {
    ASSERT_TRUE(h.TakeSlot());
    h.Send(4, 4096);
    returned = true;
  });
  ui.WaitForWake(1);
  EXPECT_FALSE(returned.load());
  EXPECT_FALSE(h.TakeSlot()) << "the slot is held until the packet is handled";
  h.Deliver();
  sdk.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(ui.handled, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 4096}}));
  std::thread again([&] {
    EXPECT_TRUE(h.TakeSlot()) << "free again";
    h.Send(1, 2);
  });
  ui.WaitForWake(2);
  h.Deliver();
  again.join();
  EXPECT_EQ(ui.handled.back(), std::make_pair(1u, 2u));
}

TEST(PacketHandOver, ClosingWhileAnSdkThreadWaitsOnTheUiDoesNotDeadlock) {
  Ui ui;
  PacketHandOver h(ui, ui);
  std::thread sdk([&] {
    ASSERT_TRUE(h.TakeSlot());
    h.Send(0, 128);
  });
  ui.WaitForWake(1);
  h.Close();  // the UI thread closes instead of delivering
  sdk.join();
  h.Deliver();
  EXPECT_TRUE(ui.handled.empty()) << "nothing reaches the handler after Close";
  EXPECT_FALSE(h.TakeSlot());
}

TEST(PacketHandOver, AHandlerMayCloseFromInside) {
  Ui ui;
  PacketHandOver h(ui, ui);
  ui.onPacket = [&] { h.Close(); };
  std::thread sdk([&] {
    ASSERT_TRUE(h.TakeSlot());
    h.Send(2, 64);
  });
  ui.WaitForWake(1);
  h.Deliver();
  sdk.join();
  EXPECT_EQ(ui.handled.size(), 1u);
  EXPECT_TRUE(h.Closed());
}

TEST(PacketHandOver, StreamsOfPacketsWithAClosingUi) {
  // Several SDK threads compete; each packet is either handled or dropped,
  // and closing in the middle ends everything cleanly.
  Ui ui;
  PacketHandOver h(ui, ui);
  std::atomic<int> taken{0}, dropped{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> sdk;
  for (int t = 0; t < 3; ++t) {
    sdk.emplace_back([&, t] {
      while (!stop.load()) {
        if (h.TakeSlot()) {
          ++taken;
          h.Send(static_cast<std::uint32_t>(t), 100);
        } else {
          ++dropped;
          std::this_thread::yield();
        }
      }
    });
  }
  // Close while the streams still run, once a good number got through.
  while (ui.handled.size() < 200) h.Deliver();
  h.Close();
  stop = true;
  for (auto& t : sdk) t.join();
  EXPECT_EQ(ui.handled.size(), 200u) << "nothing handled after Close";
  EXPECT_GE(taken.load(), 200);
}

}  // namespace
}  // namespace vexlo
