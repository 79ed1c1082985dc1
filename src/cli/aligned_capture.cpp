/*
 * Turns a typed channel list into a finished capture in three steps. The text is first parsed into
 * ranges without a device, then the ranges are expanded and checked against the board's channel
 * count, and the resulting numbers are translated to SDK indices for the capture. The run then
 * pumps packets in a loop until a shared running flag drops to 0 or the loop ends by itself, and
 * the capture is stopped before the result is decided.
 */
#include "cli/aligned_capture.h"

#include <algorithm>

#include "cli/audio_window.h"
#include "cli/run_loop.h"
#include "core/util/strfmt.h"

namespace vexlo::cli {

ChannelList ParseChannelList(const std::string& text, const char* what) {
  ChannelList list;
  list.text = text;
  const auto bad = [&] {
    return UsageError(std::string(what) + ": '" + text + "' is not a channel list such as 0-7, 0,2,5 or 1-3,6");
  };
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const std::size_t dash = item.find('-');
    // An empty text or a trailing comma, as in "1,", gives an empty item and is refused here.
    // Without a dash, dash + 1 wraps to 0, which no non-empty item's size equals, so "5" passes.
    if (item.empty() || dash == 0 || dash + 1 == item.size()) throw bad();
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    try {
      first = ParseUnsigned(item.substr(0, dash), what);
      last = dash == std::string::npos ? first : ParseUnsigned(item.substr(dash + 1), what);
    } catch (const UsageError&) {
      // Replaces the number's own error with one that quotes the whole list.
      throw bad();
    }
    if (last < first) throw UsageError(std::string(what) + ": the range " + item + " runs backwards");
    list.ranges.emplace_back(first, last);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return list;
}

std::vector<std::uint32_t> ExpandChannels(const ChannelList& list, std::int32_t deviceChannels, const char* what) {
  // A negative device count becomes 0 before the cast, so it cannot turn into a huge unsigned
  // limit.
  const auto count = static_cast<std::uint32_t>(std::max(deviceChannels, 0));
  std::vector<std::uint32_t> channels;
  for (const auto& [first, last] : list.ranges) {
    // Checked before the loop, so a huge range is never walked and c cannot wrap. The message
    // names the first missing channel: 6-9 on 8 channels reports max(6, 8) = 8.
    if (last >= count) {
      throw UsageError(StrFormat("%s: the device has no channel %u (it has %d)", what, std::max(first, count),
                                 deviceChannels));
    }
    for (std::uint32_t c = first; c <= last; ++c) {
      if (std::find(channels.begin(), channels.end(), c) != channels.end()) {
        throw UsageError(StrFormat("%s: channel %u is listed twice", what, c));
      }
      channels.push_back(c);
    }
  }
  return channels;
}

bool RunAlignedCapture(Invocation& inv, const char* command, const ChannelList& list, double seconds,
                       capture::FrameSink& sink, const CaptureCallbacks& callbacks) {
  // The evaluation window opens on channel 0, as when its TestAllChan button
  // is clicked; each captured channel keeps the parameters it has.
  return WithEval(inv, [&](audio::AudioEval& eval, handover::BlockingWaker&) {
    const capture::BoardChannels& board = eval.Board();
    const std::vector<std::uint32_t> channels =
        ExpandChannels(list, static_cast<std::int32_t>(board.count), "--channels");
    std::vector<std::uint32_t> sdkChannels;
    // Keeps the listed order, so both vectors match index by index.
    for (const std::uint32_t c : channels) sdkChannels.push_back(board.Sdk(c));
    handover::BlockingWaker loop;
    capture::MultiChannelCapture capture(inv.panel->Sdk(), loop, eval.LentToTestAll().counterFrequency);
    // Holds references to locals of this lambda, so callbacks must not keep it after they return.
    const AlignedRun run{capture, board, channels};
    InterruptGuard interrupt;
    if (!capture.Start(sdkChannels, sink, seconds)) {
      inv.err << "vexlo-cli: " << command << ": " << capture.Error() << '\n';
      return false;
    }
    if (callbacks.started) callbacks.started(run);
    std::int32_t running = 1;
    bool failed = false;
    const auto deliver = [&] {
      if (!capture.Pump()) {
        // A failed pump ends the loop without a progress call; the error is printed once, after
        // Stop.
        failed = true;
        running = 0;
        return;
      }
      if (callbacks.progress) callbacks.progress(run);
      if (capture.Done()) running = 0;
    };
    const auto stop = [&running] { running = 0; };
    const RunEnd end = DeliverUntilStopped(inv, {command, "packet"}, loop, interrupt, running, deliver, stop);
    const bool stopped = capture.Stop();
    if (!stopped || failed) inv.err << "vexlo-cli: " << command << ": " << capture.Error() << '\n';
    const bool ok = stopped && !failed && end != RunEnd::kSilent;
    // A result callback's return value replaces ok, so it must pass a failure on itself.
    return callbacks.result ? callbacks.result(run, ok) : ok;
  });
}

}  // namespace vexlo::cli
