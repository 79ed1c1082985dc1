#pragma once
// The audio evaluation window's logic without a window, as the audio
// commands open it.

#include <cstdint>
#include <ostream>
#include <string>

#include "cli/cli_internal.h"
#include "core/app/null_views.h"
#include "core/audio/audio_eval.h"
#include "core/handover/blocking_waker.h"

namespace vexlo::cli {

// The members are the fields, and messages go to the error stream.
class HeadlessEvalView final : public app::NullEvalView {
 public:
  explicit HeadlessEvalView(std::ostream& err) : m_err(err) {}
  void ShowMessage(const std::string& message) override { m_err << message << '\n'; }

 private:
  std::ostream& m_err;
};

// Texts the logic keeps end in a line break or not; printed, each ends in one.
void PrintText(std::ostream& out, const std::string& shown);

// CH as typed; whether the device has it is known only once the window is open.
std::int32_t ParseChannel(const std::string& arg);

// Selects the channel's list entry and shows its settings, as a click on it does.
void SelectChannel(audio::AudioEval& eval, std::int32_t channel);

// Opens the window's logic on the selected board, runs `operation` and
// closes it again. False when the window could not open (its message is on
// the error stream already).
template <typename Operation>
bool WithEval(Invocation& inv, Operation operation) {
  app::ControlPanel& panel = *inv.panel;
  HeadlessEvalView view(inv.err);
  audio::OscTrace osc;
  handover::BlockingWaker loop;
  const sdk::TwHandle device = panel.Sdk().TwGetDeviceHandle(static_cast<std::uint32_t>(panel.Fields().boardIndex));
  audio::AudioEval eval(panel, device, view, osc, loop);
  if (!eval.OnInitDialog()) return false;
  const bool ok = operation(eval, loop);
  eval.OnCancel();
  return ok;
}

}  // namespace vexlo::cli
