// The stream callback's port: packets reach the attached sink only, and a
// detach returns only once no SDK thread is inside the sink.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/handover/stream_port.h"

namespace vexlo {
namespace {

using handover::StreamPort;

// Keeps the last packet's arguments for comparison. It returns 1 so that a delivery differs from
// the 0 the port gives when it refuses.
class CountingSink : public handover::StreamSink {
 public:
  std::int32_t OnStreamData(std::uint32_t channel, const std::uint8_t*, std::uint32_t length,
                            std::uint64_t stamp) override {
    lastChannel = channel;
    lastLength = length;
    lastStamp = stamp;
    ++packets;
    return 1;
  }
  std::atomic<int> packets{0};
  std::uint32_t lastChannel = 0;
  std::uint32_t lastLength = 0;
  std::uint64_t lastStamp = 0;
};

// Plays the SDK's part: the port's own address travels as the context pointer, and the stamp comes
// as two 32-bit halves, low half first.
std::int32_t Call(StreamPort& port, std::uint32_t channel = 3) {
  const std::uint8_t byte = 0;
  return StreamPort::Callback(channel, &byte, 1, &port, 0x89ABCDEF, 0x01234567);
}

TEST(StreamPort, DeliversToTheAttachedSinkOnly) {
  StreamPort port;
  CountingSink first;
  CountingSink second;
  EXPECT_EQ(Call(port), 0) << "nobody attached: refused";

  port.Attach(first);
  EXPECT_EQ(Call(port), 1);
  EXPECT_EQ(first.lastChannel, 3u);
  EXPECT_EQ(first.lastLength, 1u);
  EXPECT_EQ(first.lastStamp, 0x0123456789ABCDEFu) << "the stamp's two halves joined";

  // Attaching a second sink without a detach replaces the first, so the next packet raises only
  // the second's count.
  port.Attach(second);
  Call(port);
  EXPECT_EQ(first.packets, 1);
  EXPECT_EQ(second.packets, 1);

  port.Detach(first);  // not attached any more: changes nothing
  EXPECT_TRUE(port.Attached(second));
  port.Detach(second);
  EXPECT_EQ(Call(port), 0);
  EXPECT_EQ(second.packets, 1);
  EXPECT_EQ(StreamPort::Callback(0, nullptr, 0, nullptr, 0, 0), 0) << "no context";
}

// A sink that holds the SDK thread until told to let go.
class HoldingSink : public handover::StreamSink {
 public:
  std::int32_t OnStreamData(std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint64_t) override {
    // The two flags form a handshake: inside tells the test that the thread has arrived, release
    // lets it leave.
    inside = true;
    while (!release) std::this_thread::yield();
    inside = false;
    return 1;
  }
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
};

TEST(StreamPort, DetachWaitsForTheThreadInsideTheSink) {
  StreamPort port;
  HoldingSink sink;
  port.Attach(sink);
  // The test waits for this thread to be inside the sink before it starts the detach; otherwise
  // Detach could find the port idle and return at once.
  std::thread sdk([&port] { Call(port); });
  while (!sink.inside) std::this_thread::yield();

  std::atomic<bool> detached{false};
  std::thread ui([&] {
    port.Detach(sink);
    detached = true;
  });
  // Gives a detach that does not wait the time to return. If the other thread starts late, the
  // check below still holds, so a slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(detached) << "returned while a thread was still inside the sink";
  // Must come before the joins: the SDK thread spins until it is released, and the detaching
  // thread waits for that one.
  sink.release = true;
  ui.join();
  sdk.join();
  EXPECT_TRUE(detached);
  EXPECT_FALSE(sink.inside);
}

}  // namespace
}  // namespace vexlo
