/*
 * Turns Ctrl-C into a flag that the capture loop polls between its waits, and picks where progress
 * lines go.
 */
#include "cli/run_loop.h"

#include <atomic>
#include <csignal>

#include "core/platform/terminal.h"

namespace vexlo::cli {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int) { g_interrupted.store(true, std::memory_order_relaxed); }

}  // namespace

InterruptGuard::InterruptGuard() {
  // Cleared before the handler goes in, so a Ctrl-C from an earlier guard's time does not end this
  // run at once.
  g_interrupted.store(false, std::memory_order_relaxed);
  m_previous = std::signal(SIGINT, OnInterrupt);
}

InterruptGuard::~InterruptGuard() {
  if (m_previous != SIG_ERR) std::signal(SIGINT, m_previous);
}

bool InterruptGuard::Interrupted() const { return g_interrupted.load(std::memory_order_relaxed); }

std::ostream* ProgressStream(Invocation& inv) {
  return inv.json ? (platform::StderrIsTerminal() ? &inv.err : nullptr) : &inv.out;
}

}  // namespace vexlo::cli
