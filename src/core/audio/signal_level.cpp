#include "core/audio/signal_level.h"

#include <cmath>

namespace vexlo::audio {

double SignalLevel(std::int32_t n, double fullScale, const std::int16_t* samples) {
  if (n <= 0 || samples == nullptr) return kLevelFloorDb;
  double sum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    const double s = samples[i] / fullScale;
    sum += s * s;
  }
  const double level = 20.0 * std::log10(std::sqrt(2.0 * sum / n));
  // The negated comparison also catches NaN (a zero or NaN full scale).
  if (!(level > kLevelFloorDb)) return kLevelFloorDb;
  return level;
}

}  // namespace vexlo::audio
