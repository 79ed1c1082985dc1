#pragma once
// Which SDK channels are a board's own. The SDK opens channels by an index
// that names no device: it numbers the channels of all devices one after
// another, device 0's first, and each device's detail record gives its own
// count. So board d's channel k is SDK channel k plus the channels of the
// boards before it. Everything that opens a board's channels asks here.

#include <cstdint>
#include <optional>
#include <string>

#include "core/sdk/capture_sdk.h"

namespace vexlo::capture {

struct BoardChannels {
  std::uint32_t board = 0;  // the device's index
  std::uint32_t first = 0;  // the SDK index of its channel 0
  std::uint32_t count = 0;  // its own channels

  // The SDK index of the board's channel `channel`.
  std::uint32_t Sdk(std::uint32_t channel) const { return first + channel; }
  // The board's channel of an SDK index; none for another board's.
  std::optional<std::uint32_t> Own(std::uint32_t sdkChannel) const {
    if (sdkChannel < first || sdkChannel - first >= count) return std::nullopt;
    return sdkChannel - first;
  }
  // "board 1, SDK channels 8-15"; "board 0, SDK channel 0" for one channel.
  std::string Describe() const;
  // A window's title naming the board's channels: "CAPTION - board 1, ...".
  std::string Titled(const std::string& caption) const { return caption + " - " + Describe(); }
};

// The channels of the board whose device handle is `device`. None, with
// `error` saying why, when the handle is none of the SDK's devices, when a
// detail record the numbering needs cannot be read, or, for a board other
// than 0, when the SDK's channel count is not the boards' own counts added
// up: its channels could then be another board's, and measuring them as
// this board's would be wrong without a word. Board 0's channels always
// begin at 0.
std::optional<BoardChannels> FindBoardChannels(sdk::CaptureSdk& sdk, sdk::TwHandle device, std::string& error);

}  // namespace vexlo::capture
