/*
 * Finds a board by its handle's position in the SDK's device list, then walks the devices in index
 * order, reading a channel count from each detail record. Counts before the board add up to its
 * first SDK channel, and the total is compared with the SDK's own channel count. On failure the
 * result is empty and `error` is set; on success `error` is left untouched.
 */
#include "core/capture/board_channels.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/util/strfmt.h"

namespace vexlo::capture {

namespace {

// A device's own channel count from its detail record; none when unreadable.
std::optional<std::int64_t> DeviceChannels(sdk::CaptureSdk& sdk, sdk::TwHandle device) {
  std::array<std::uint8_t, sdk::kDeviceDetailSize> detail{};
  if (device == 0 || sdk.TwGetDeviceDetail(device, detail.data()) == 0) return std::nullopt;
  std::int32_t count = 0;
  // Copied out because a byte buffer promises no alignment for a 32-bit read.
  std::memcpy(&count, detail.data() + sdk::kDeviceDetailChannelsOffset, sizeof count);
  // A negative count becomes 0, so the caller's casts to unsigned cannot wrap.
  return std::max<std::int32_t>(count, 0);
}

}  // namespace

std::string BoardChannels::Describe() const {
  // Handled first: with no channels, `first + count - 1` would fall below `first`, or wrap at 0.
  if (count == 0) return StrFormat("board %u, no SDK channels", board);
  if (count == 1) return StrFormat("board %u, SDK channel %u", board, first);
  return StrFormat("board %u, SDK channels %u-%u", board, first, first + count - 1);
}

std::optional<BoardChannels> FindBoardChannels(sdk::CaptureSdk& sdk, sdk::TwHandle device, std::string& error) {
  const std::int32_t devices = sdk.TwGetDeviceCount();
  std::optional<std::uint32_t> board;
  for (std::int32_t d = 0; d < devices && !board; ++d) {
    // A zero handle matches no board, even if the SDK returns 0 for an index.
    if (device != 0 && sdk.TwGetDeviceHandle(static_cast<std::uint32_t>(d)) == device) {
      board = static_cast<std::uint32_t>(d);
    }
  }
  if (!board) {
    error = "the device handle is none of the SDK's boards";
    return std::nullopt;
  }
  BoardChannels channels;
  channels.board = *board;
  std::int64_t sum = 0;
  for (std::uint32_t d = 0; d < static_cast<std::uint32_t>(devices); ++d) {
    const auto count = DeviceChannels(sdk, sdk.TwGetDeviceHandle(d));
    if (!count) {
      // Board 0 needs only its own detail; any other needs every board's.
      if (d > *board && *board == 0) continue;
      error = StrFormat(d <= *board ? "board %u's channels cannot be found: the detail of board %u cannot be read"
                                    : "board %u's channels cannot be told apart from another board's: the detail "
                                      "of board %u cannot be read",
                        *board, d);
      return std::nullopt;
    }
    // With counts 8, 8 and 2, board 1 gets first 8 and count 8, and the sum is 18.
    if (d < *board) channels.first += static_cast<std::uint32_t>(*count);
    if (d == *board) channels.count = static_cast<std::uint32_t>(*count);
    sum += *count;
  }
  const std::int32_t reported = sdk.TwGetChannelCount();
  // Board 0 is exempt: its first channel is 0 whatever the others hold, and `sum` may lack boards
  // skipped above.
  if (*board != 0 && reported != sum) {
    error = StrFormat(
        "board %u's channels cannot be told apart from another board's: the SDK counts %d channels, the boards' own "
        "counts add up to %lld; only board 0's channels can be captured",
        *board, reported, static_cast<long long>(sum));
    return std::nullopt;
  }
  return channels;
}

}  // namespace vexlo::capture
