#include "core/analysis/samples.h"

namespace vexlo::analysis {

double FullScale(std::uint32_t bits) {
  switch (bits) {
    case 8: return 128.0;
    case 16: return 32768.0;
    default: return 0.0;
  }
}

void AppendSamples(std::span<const std::uint8_t> bytes, std::uint32_t bits, std::vector<double>& out) {
  if (bits == 8) {
    out.reserve(out.size() + bytes.size());
    for (const std::uint8_t b : bytes) out.push_back((static_cast<double>(b) - 128.0) / 128.0);
  } else if (bits == 16) {
    const std::size_t n = bytes.size() / 2;
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto word = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      out.push_back(static_cast<double>(static_cast<std::int16_t>(word)) / 32768.0);
    }
  }
}

}  // namespace vexlo::analysis
