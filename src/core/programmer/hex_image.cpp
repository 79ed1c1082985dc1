#include "core/programmer/hex_image.h"

#include <algorithm>
#include <fstream>
#include <istream>

#include "core/util/strfmt.h"

namespace vexlo::programmer {

namespace {

// Lines are read into a 1024-byte buffer: at most 1023 characters, up to and
// including the line end. A longer line therefore arrives in pieces, each
// parsed (and counted) as a line of its own.
constexpr std::size_t kLineBufferSize = 1024;

constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeEndOfFile = 0x01;
constexpr std::uint8_t kTypeSegment = 0x02;

// A line ends with a line feed, a carriage return and line feed, or a
// carriage return alone (old Mac files, which would otherwise read as one
// line whose records after the first are never seen).
bool ReadLine(std::istream& in, std::string& line) {
  line.clear();
  char c;
  while (line.size() < kLineBufferSize - 1 && in.get(c)) {
    line.push_back(c);
    if (c == '\n') break;
    if (c == '\r') {
      if (line.size() < kLineBufferSize - 1 && in.peek() == '\n') line.push_back(static_cast<char>(in.get()));
      break;
    }
  }
  return !line.empty();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a record's fields left to right from just after the colon, keeping
// the 8-bit sum that the checksum byte must bring to zero. A four-digit field
// is two bytes read in turn: the same digits must be present and the same
// bytes enter the sum.
class RecordReader {
 public:
  explicit RecordReader(const std::string& line) : line_(line) {}

  bool Byte(std::uint8_t& out) {
    if (line_.size() - pos_ < 2) return false;
    const int hi = HexDigit(line_[pos_]);
    const int lo = HexDigit(line_[pos_ + 1]);
    if (hi < 0 || lo < 0) return false;
    out = static_cast<std::uint8_t>(hi << 4 | lo);
    sum_ = static_cast<std::uint8_t>(sum_ + out);
    pos_ += 2;
    return true;
  }

  bool Word(std::uint16_t& out) {
    std::uint8_t hi = 0;
    std::uint8_t lo = 0;
    if (!Byte(hi) || !Byte(lo)) return false;
    out = static_cast<std::uint16_t>(hi << 8 | lo);
    return true;
  }

  // Reads the checksum byte. Other text after it on the line is ignored, but
  // not a further record: that one would be lost without a word.
  bool Checksum() {
    std::uint8_t checksum = 0;
    return Byte(checksum) && sum_ == 0 && line_.find(':', pos_) == std::string::npos;
  }

 private:
  const std::string& line_;
  std::size_t pos_ = 1;
  std::uint8_t sum_ = 0;
};

bool ParseLine(const std::string& line, HexImage& hex, std::uint32_t& segmentBase) {
  if (line.empty() || line[0] != ':') return false;
  RecordReader record(line);
  std::uint8_t count = 0;
  std::uint16_t address = 0;
  std::uint8_t type = 0;
  if (!record.Byte(count) || !record.Word(address) || !record.Byte(type)) return false;

  // For types 01 and 02 the byte count only enters the sum; their layout is fixed.
  switch (type) {
    case kTypeData: {
      hex.byteCount += count;
      for (std::uint32_t j = 0; j < count; ++j) {
        std::uint8_t value = 0;
        if (!record.Byte(value)) return false;
        const std::uint32_t index = address + segmentBase + j;
        // Beyond the flash: the file was built for something else, so it is
        // refused rather than loaded with bytes silently missing.
        if (index >= kImageSize) return false;
        hex.image[index] = value;
        hex.endAddr = index;
        hex.highAddr = std::max(hex.highAddr, index);
      }
      return record.Checksum();
    }
    case kTypeEndOfFile:
      // Reading goes on: lines after it are parsed like any other.
      if (!record.Checksum()) return false;
      hex.endRecord = true;
      return true;
    case kTypeSegment: {
      std::uint16_t segment = 0;
      if (!record.Word(segment) || !record.Checksum()) return false;
      segmentBase = std::uint32_t{segment} * 16;
      return true;
    }
    default:
      return false;
  }
}

void ResetCounters(HexImage& hex) {
  hex.endAddr = 0;
  hex.highAddr = 0;
  hex.startAddr = 0;
  hex.lineCount = 0;
  hex.byteCount = 0;
}

}  // namespace

HexLoadResult LoadFile(const std::filesystem::path& file, HexImage& hex) {
  ResetCounters(hex);
  // Some systems open a folder as an empty file; it must not load as one.
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return HexLoadResult::OpenFailed;
  // Binary, so a carriage return before the line feed stays part of the line.
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return HexLoadResult::OpenFailed;
  return LoadStream(in, hex);
}

HexLoadResult LoadStream(std::istream& in, HexImage& hex) {
  ResetCounters(hex);
  hex.image.fill(kBlankByte);
  hex.loaded = false;
  hex.endRecord = false;
  std::uint32_t segmentBase = 0;
  std::string line;
  while (ReadLine(in, line)) {
    ++hex.lineCount;
    if (!ParseLine(line, hex, segmentBase)) return HexLoadResult::BadFile;
  }
  hex.loaded = true;
  return HexLoadResult::Loaded;
}

std::string SummaryText(const HexImage& hex) {
  return StrFormat(kSummaryFmt, hex.lineCount, hex.byteCount, static_cast<unsigned>(hex.byteCount),
                   static_cast<unsigned>(hex.startAddr), static_cast<unsigned>(hex.endAddr));
}

const char* OutcomeText(HexLoadResult r) {
  switch (r) {
    case HexLoadResult::OpenFailed:
      return kFileOpenError;
    case HexLoadResult::BadFile:
      return kBadHexFile;
    case HexLoadResult::Loaded:
      break;
  }
  return "";
}

}  // namespace vexlo::programmer
