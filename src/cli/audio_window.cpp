/*
 * Turns a typed channel number into a selection in the audio window's logic and prints that
 * logic's texts; a CH that cannot be used ends in a UsageError.
 */
#include "cli/audio_window.h"

#include <cstdint>

#include "core/util/strfmt.h"

namespace vexlo::cli {

void PrintText(std::ostream& out, const std::string& shown) {
  out << shown;
  if (shown.empty() || shown.back() != '\n') out << '\n';
}

std::int32_t ParseChannel(const std::string& arg) {
  const std::uint32_t channel = ParseUnsigned(arg, "CH");
  // Channels are signed further on, so 2147483648 is refused before the cast could change its
  // value.
  if (channel > static_cast<std::uint32_t>(INT32_MAX)) throw UsageError("CH: no such channel");
  return static_cast<std::int32_t>(channel);
}

void SelectChannel(audio::AudioEval& eval, std::int32_t channel) {
  if (!eval.SelectChannel(channel)) {
    throw UsageError(StrFormat("CH: the device has no channel %d (it has %d)", channel, eval.DeviceChannels()));
  }
  eval.OnChannelChange();
}

}  // namespace vexlo::cli
