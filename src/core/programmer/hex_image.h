#pragma once
// Intel HEX firmware files loaded into the MCU's 8 KB flash image.
//
// Only record types 00 (data), 01 (end of file) and 02 (extended segment
// address) are accepted; any other type, a malformed line, a checksum error,
// a second record on one line or a data byte beyond the image makes the
// whole file a bad file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "core/board/isp_instructions.h"

namespace vexlo::programmer {

// Flash byte addresses 0x0000-0x1FFF: 4096 words of the MCU.
inline constexpr std::size_t kImageSize = board::kFlashBytes;
// What erased flash reads back as, and so what bytes no record wrote hold.
inline constexpr std::uint8_t kBlankByte = 0xFF;

constexpr std::array<std::uint8_t, kImageSize> BlankImage() {
  std::array<std::uint8_t, kImageSize> image{};
  image.fill(kBlankByte);
  return image;
}

struct HexImage {
  std::array<std::uint8_t, kImageSize> image = BlankImage();  // byte i = flash byte address i
  std::uint32_t startAddr = 0;  // always 0: the image begins at flash address 0
  std::uint32_t endAddr = 0;    // index of the last data byte stored, in file order (the summary's End)
  std::uint32_t highAddr = 0;   // index of the highest data byte stored: what is programmed and compared
  std::int32_t lineCount = 0;   // lines read, a failing line included
  std::int32_t byteCount = 0;   // sum of the data records' byte counts
  bool loaded = false;          // the last opened file was read to its end without error
  bool endRecord = false;       // it held an end-of-file record (without one it may be cut off)
};

enum class HexLoadResult { Loaded, OpenFailed, BadFile };

// Loads `file` into `hex`. The counters are reset first, whether or not the
// file opens; the image and `loaded` change only once it has opened, so a
// failed open keeps the previous load usable.
HexLoadResult LoadFile(const std::filesystem::path& file, HexImage& hex);

// Everything LoadFile does after a successful open, reading from `in` (which
// should deliver the file's bytes untranslated). Never returns OpenFailed.
HexLoadResult LoadStream(std::istream& in, HexImage& hex);

// The text shown for a Loaded outcome.
std::string SummaryText(const HexImage& hex);

inline constexpr const char* kFileOpenError = "File open error";
inline constexpr const char* kBadHexFile = "Bad HEX file";
inline constexpr const char* kSummaryFmt = "Readed % d lines %d(0x%04X) bytes\nStart=%04X End=%04X";

// The text shown for a failed load; "" for Loaded, whose text is SummaryText.
const char* OutcomeText(HexLoadResult r);

}  // namespace vexlo::programmer
