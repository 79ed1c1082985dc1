#pragma once
// The main thread's part of a running capture: Ctrl-C, progress lines, and
// the loop that takes what the SDK threads hand over until the run ends.

#include <chrono>
#include <ostream>

#include "cli/cli_internal.h"
#include "core/handover/blocking_waker.h"

namespace vexlo::cli {

// Without a packet for this long the stream is taken for dead.
inline constexpr auto kNoPacketTimeout = std::chrono::seconds(5);
inline constexpr auto kWaitStep = std::chrono::milliseconds(50);

// Ctrl-C stops the capture the way the window's Stop does, for as long as
// this lives; the handler before is put back afterwards.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  bool Interrupted() const;

 private:
  void (*m_previous)(int);
};

// Progress lines: on stdout, or with --json on a terminal's stderr only.
std::ostream* ProgressStream(Invocation& inv);

enum class RunEnd { kByItself, kInterrupted, kSilent };

// Names for the messages of a run: the command and what the SDK threads hand over.
struct RunNames {
  const char* command;
  const char* item;
};

// Waits to be woken, has `deliver` take what the SDK threads handed over,
// and returns once the logic's start flag `running` went back to 0. Ctrl-C,
// and nothing arriving for kNoPacketTimeout, stop it by `stop`, the
// window's Stop.
template <typename Deliver, typename Stop>
RunEnd DeliverUntilStopped(Invocation& inv, RunNames names, handover::BlockingWaker& loop,
                           const InterruptGuard& interrupt, const std::int32_t& running, Deliver deliver, Stop stop) {
  auto lastArrival = std::chrono::steady_clock::now();
  while (running != 0) {
    if (interrupt.Interrupted()) {
      inv.err << "vexlo-cli: " << names.command << ": interrupted, stopping\n";
      stop();
      return RunEnd::kInterrupted;
    }
    if (loop.WaitFor(kWaitStep)) {
      lastArrival = std::chrono::steady_clock::now();
      deliver();
    } else if (std::chrono::steady_clock::now() - lastArrival >= kNoPacketTimeout) {
      inv.err << "vexlo-cli: " << names.command << ": no " << names.item << " arrived for "
              << std::chrono::duration_cast<std::chrono::seconds>(kNoPacketTimeout).count() << " s, stopping\n";
      stop();
      return RunEnd::kSilent;
    }
  }
  return RunEnd::kByItself;
}

}  // namespace vexlo::cli
