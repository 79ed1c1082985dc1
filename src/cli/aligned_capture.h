#pragma once
// An aligned capture of several channels run from the command line: the
// channel list as typed, and the run itself, set up as the all-channel test
// is (the audio window's logic opened on the selected board, each channel
// with the parameters it has), until its seconds are written, Ctrl-C or a
// silent stream.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_internal.h"
#include "core/capture/board_channels.h"
#include "core/capture/frame_sink.h"
#include "core/capture/multi_channel_capture.h"

namespace vexlo::cli {

// A channel list as typed: ranges "0-7", single channels "5", joined by
// commas ("1-3,6"); kept as ranges until the device's channels are known.
struct ChannelList {
  std::string text;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // first, last
};

// UsageError (naming `what`) for anything but such a list.
ChannelList ParseChannelList(const std::string& text, const char* what);
// The channels in the order listed; UsageError (naming `what`) for a channel
// the device does not have, or one listed twice.
std::vector<std::uint32_t> ExpandChannels(const ChannelList& list, std::int32_t deviceChannels, const char* what);

// A capture as a command sees it: the capture, whose channels are SDK
// indices, and the board they are of with the board's own numbers of them,
// in the capture's order.
struct AlignedRun {
  const capture::MultiChannelCapture& capture;
  const capture::BoardChannels& board;
  const std::vector<std::uint32_t>& channels;
};

// What a command does with its capture: shows its start, its progress
// after each batch of packets, and its result once stopped (`ok`: it went
// well); `result` returns the run's result.
struct CaptureCallbacks {
  std::function<void(const AlignedRun&)> started;
  std::function<void(const AlignedRun&)> progress;
  std::function<bool(const AlignedRun&, bool ok)> result;
};

// Captures the listed channels (the board's own numbers, checked against
// the board: UsageError) of the selected board into `sink` until `seconds`
// of audio are written (0: until Ctrl-C), then stops. A capture that cannot start, a sink that
// fails, and no packet for kNoPacketTimeout are errors ("vexlo-cli:
// COMMAND: ..." on the error stream, ok false); Ctrl-C is not. A capture
// that cannot start gets no result call. False, with the message on the
// error stream, when the window's logic cannot open or the capture start.
bool RunAlignedCapture(Invocation& inv, const char* command, const ChannelList& channels, double seconds,
                       capture::FrameSink& sink, const CaptureCallbacks& callbacks);

}  // namespace vexlo::cli
