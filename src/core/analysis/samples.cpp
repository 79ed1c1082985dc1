#include "core/analysis/samples.h"

namespace vexlo::analysis {

double FullScale(std::uint32_t bits) {
  switch (bits) {
    case 8:
      return 128.0;
    case 16:
      return 32768.0;
    default:
      return 0.0;
  }
}

void AppendSamples(std::span<const std::uint8_t> bytes, std::uint32_t bits, std::vector<double>& out) {
  // Written through a pointer into room made first, so the compiler can
  // convert several samples at a time.
  const std::size_t first = out.size();
  if (bits == 8) {
    out.resize(first + bytes.size());
    double* to = out.data() + first;
    for (std::size_t i = 0; i < bytes.size(); ++i) to[i] = (static_cast<double>(bytes[i]) - 128.0) / 128.0;
  } else if (bits == 16) {
    const std::size_t n = bytes.size() / 2;
    out.resize(first + n);
    double* to = out.data() + first;
    for (std::size_t i = 0; i < n; ++i) {
      const auto word = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      to[i] = static_cast<double>(static_cast<std::int16_t>(word)) / 32768.0;
    }
  }
}

}  // namespace vexlo::analysis
