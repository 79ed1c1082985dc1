// Feeds arbitrary bytes to the HEX loader as if they were a file's contents
// and checks what the firmware programmer relies on afterwards.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/programmer/hex_image.h"

using vexlo::programmer::HexImage;
using vexlo::programmer::HexLoadResult;

namespace {

// Aborts where a test would record a failure, because the fuzzer takes a crash as its finding and
// keeps the input. Unlike assert, this also works with NDEBUG set.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

HexLoadResult Load(const std::string& bytes, HexImage& hex) {
  // Binary, so the loader gets line ends and control bytes just as the fuzzer made them.
  std::istringstream in(bytes, std::ios::in | std::ios::binary);
  return vexlo::programmer::LoadStream(in, hex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of the input, so that both loads below read the same bytes.
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  HexImage hex;
  const HexLoadResult result = Load(bytes, hex);
  Check(result != HexLoadResult::OpenFailed, "a stream load never fails to open");
  // Holds in both directions: a load that fails must leave the flag false.
  Check(hex.loaded == (result == HexLoadResult::Loaded), "loaded only after a complete load");
  // The programmer derives its read and write lengths from highAddr.
  Check(hex.endAddr < vexlo::programmer::kImageSize, "endAddr inside the image");
  Check(hex.highAddr < vexlo::programmer::kImageSize, "highAddr inside the image");
  Check(hex.highAddr >= hex.endAddr, "highAddr at or above endAddr");
  Check(hex.startAddr == 0, "startAddr is 0");
  // The sign is tested first; a negative count cast to size_t would become a huge number.
  Check(hex.lineCount >= 0 && static_cast<std::size_t>(hex.lineCount) <= size, "at least one byte per line");
  // Calculated in 64 bits, so that 255 times the line count cannot overflow an int.
  Check(hex.byteCount >= 0 && std::int64_t{hex.byteCount} <= std::int64_t{255} * hex.lineCount,
        "at most 255 data bytes per line");
  // Empty input is the one case that may load with no lines.
  Check(result != HexLoadResult::Loaded || size == 0 || hex.lineCount > 0, "a non-empty file has lines");

  // A load must not depend on what an earlier load left behind.
  HexImage reused;
  // Each field gets a value that a load has to replace, so anything left over shows as a
  // difference from the fresh image.
  reused.image.fill(0x5A);
  reused.startAddr = 0x77;
  reused.endAddr = 0x1234;
  reused.highAddr = 0x1234;
  reused.lineCount = -1;
  reused.byteCount = -1;
  // Starts as true, so a failing load has to clear it.
  reused.loaded = true;
  Check(Load(bytes, reused) == result, "same outcome on a reused image");
  // Compared whatever the result was: a load that stops halfway must leave the same state on both
  // images.
  Check(reused.image == hex.image && reused.startAddr == hex.startAddr && reused.endAddr == hex.endAddr &&
            reused.highAddr == hex.highAddr && reused.lineCount == hex.lineCount &&
            reused.byteCount == hex.byteCount && reused.loaded == hex.loaded,
        "same image and counters on a reused image");

  if (result == HexLoadResult::Loaded) {
    Check(!vexlo::programmer::SummaryText(hex).empty(), "a summary to show");
  }
  // libFuzzer expects 0 from an ordinary run.
  return 0;
}
