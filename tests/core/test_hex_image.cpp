// The Intel HEX loader: what each kind of file leaves in the image and the
// counters, and what the user is shown.

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/programmer/hex_image.h"

namespace vexlo::programmer {
namespace {

namespace fs = std::filesystem;

// Feeds small hand-made Intel HEX texts to the loader and compares the resulting image, counters
// and flags with written-out expectations. Most input goes through a fixture that writes the text
// to a temporary file and loads it into one image object, which keeps its state between loads
// within a test. A table drives the single-load cases: each row lists the runs of bytes that
// should be stored, and both the full expected image and the highest address are computed from
// those runs. Separate tests cover repeated loads, failed opens, display texts and the end-record
// flag.
const std::string kDataRecord = ":10000000000102030405060708090A0B0C0D0E0F78";
// The last byte of a record brings the sum of its bytes to zero modulo 256: here 00+00+00+01+FF =
// 0x100. In the data record above, the count 0x10 and the data sum 0x78 make 0x88, and the closing
// 0x78 completes 0x100.
const std::string kEndRecord = ":00000001FF";
const std::string kTwoRecords = kDataRecord + "\n" + kEndRecord + "\n";
const std::vector<std::uint8_t> kZeroToFifteen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// `line` filled up with x to `length` characters, to probe the line buffer.
std::string Padded(std::string line, std::size_t length) {
  // A `length` below the current size would cut the record instead of padding it, so callers pass
  // more than the record's own length.
  line.resize(length, 'x');
  return line;
}

// Each test works in a directory of its own, so CTest may run them side by side.
class HexFileTest : public ::testing::Test {
 protected:
  fs::path Write(const fs::path& name, const std::string& text) {
    const fs::path file = dir_ / name;
    // Binary mode keeps "\r\n" and "\n" exactly as the case spells them. The temporary stream is
    // destroyed at the end of this statement, which flushes and closes the file before the path is
    // handed to the loader.
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  // Reuses one file name, so a second call replaces the earlier text. It does not reset `hex_`;
  // whatever a previous load left there is what the next load starts with.
  HexLoadResult Load(const std::string& text) { return LoadFile(Write("firmware.hex", text), hex_); }

  // Must stay declared before `dir_`, which is initialised from it; members are constructed in
  // declaration order.
  testing::TempDir tmp_{"vexlo-hex-"};
  const fs::path dir_ = tmp_.Path();
  HexImage hex_;
};

// Bytes expected at `at` onwards; every byte of the image not named by a run must still be 0xFF.
struct Run {
  std::uint32_t at;
  std::vector<std::uint8_t> bytes;
};

struct LoadCase {
  const char* name;
  std::string text;
  HexLoadResult result;
  // Lines read up to and including the one that fails: a blank third line gives 3, a missing colon
  // on the first gives 1.
  std::int32_t lineCount;
  // Sum of the byte counts the data records declare, not of the bytes stored. DataCutShort expects
  // 16 with three bytes stored, and a rewritten address counts twice.
  std::int32_t byteCount;
  // Address of the byte stored last in file order, which may lie below the highest one. A data
  // record without bytes leaves it alone.
  std::uint32_t endAddr;
  std::vector<Run> stored;
  const char* summary = nullptr;  // checked when given
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in messages instead
// of dumping the struct's raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Applies the runs in order, so a later run wins where two overlap. The `at` call throws for a run
// reaching past the image, so a mistyped row fails instead of writing out of bounds.
std::array<std::uint8_t, kImageSize> ExpectedImage(const std::vector<Run>& runs) {
  std::array<std::uint8_t, kImageSize> image = BlankImage();
  for (const Run& run : runs) {
    for (std::size_t i = 0; i < run.bytes.size(); ++i) image.at(run.at + i) = run.bytes[i];
  }
  return image;
}

// A segment value is multiplied by 16 and added to the addresses after it: 0x01FF gives 0x1FF0,
// and offset 0x000F then reaches 0x1FFF, the last image byte. The padded rows pin the line limit:
// 1022 characters plus the line feed are one line, while with 1023 the line feed is left over as a
// blank second line, which is a bad record.
const LoadCase kLoadCases[] = {
    // Files that load.
    {"EmptyFile", "", HexLoadResult::Loaded, 0, 0, 0, {},
     "Readed  0 lines 0(0x0000) bytes\nStart=0000 End=0000"},
    {"DataThenEndOfFile", kTwoRecords, HexLoadResult::Loaded, 2, 16, 0x000F, {{0, kZeroToFifteen}},
     "Readed  2 lines 16(0x0010) bytes\nStart=0000 End=000F"},
    {"LowerCaseDigits", ":10000000000102030405060708090a0b0c0d0e0f78\n:00000001ff\n", HexLoadResult::Loaded, 2, 16,
     0x000F, {{0, kZeroToFifteen}}},
    {"CrLfLineEnds", kDataRecord + "\r\n" + kEndRecord + "\r\n", HexLoadResult::Loaded, 2, 16, 0x000F,
     {{0, kZeroToFifteen}}},
    {"LastLineWithoutLineFeed", kDataRecord + "\n" + kEndRecord, HexLoadResult::Loaded, 2, 16, 0x000F,
     {{0, kZeroToFifteen}}},
    // Old Mac line ends: a carriage return alone ends a line too.
    {"CarriageReturnLineEnds", ":0100000055AA\r:010001006698\r:00000001FF\r", HexLoadResult::Loaded, 3, 2, 0x0001,
     {{0, {0x55, 0x66}}}},
    {"TextAfterChecksumIgnored", ":00000001FFxyz\n", HexLoadResult::Loaded, 1, 0, 0, {}},
    {"DataAfterEndOfFileStored", ":00000001FF\n:0100000055AA\n", HexLoadResult::Loaded, 2, 1, 0, {{0, {0x55}}}},
    {"SegmentMovesDataUntilNextSegment",
     ":020000020010EC\n:0100000055AA\n:020000020000FC\n:010000006699\n:00000001FF\n", HexLoadResult::Loaded, 5, 2,
     0x0000, {{0x100, {0x55}}, {0, {0x66}}}},
    {"SegmentReachesLastImageByte", ":0200000201FFFC\n:01000F007779\n", HexLoadResult::Loaded, 2, 1, 0x1FFF,
     {{0x1FFF, {0x77}}}},
    {"LaterRecordWinsAndBothCount", ":0100000011EE\n:0100000022DD\n", HexLoadResult::Loaded, 2, 2, 0, {{0, {0x22}}}},
    {"EndAddrFollowsFileOrder", ":020010001122BB\n:02000000334487\n", HexLoadResult::Loaded, 2, 4, 0x0001,
     {{0x10, {0x11, 0x22}}, {0, {0x33, 0x44}}}, "Readed  2 lines 4(0x0004) bytes\nStart=0000 End=0001"},
    {"ZeroByteDataRecord", ":03001000010203E7\n:00002000E0\n", HexLoadResult::Loaded, 2, 3, 0x0012,
     {{0x10, {1, 2, 3}}}},
    // The byte count of an end-of-file record enters the sum but does not move its checksum.
    {"EndOfFileCountOnlyInSum", ":01000001FE\n", HexLoadResult::Loaded, 1, 0, 0, {}},
    {"LineFillingBufferIsOneLine", Padded(kEndRecord, 1022) + "\n", HexLoadResult::Loaded, 1, 0, 0, {}},
    {"SplitRemainderIsALine", Padded(kEndRecord, 1023) + ":0100000055AA\n", HexLoadResult::Loaded, 2, 1, 0,
     {{0, {0x55}}}},

    // Bad files: bytes stored before the failing point stay.
    {"WrongChecksum", ":10000000000102030405060708090A0B0C0D0E0F79\n:00000001FF\n", HexLoadResult::BadFile, 1, 16,
     0x000F, {{0, kZeroToFifteen}}},
    {"WrongEndOfFileChecksum", ":00000001FE\n", HexLoadResult::BadFile, 1, 0, 0, {}},
    {"WrongSegmentChecksum", ":020000020010ED\n:0100000055AA\n", HexLoadResult::BadFile, 1, 0, 0, {}},
    {"TrailingBlankLine", kTwoRecords + "\n", HexLoadResult::BadFile, 3, 16, 0x000F, {{0, kZeroToFifteen}}},
    {"NoColon", ";00000001FF\n", HexLoadResult::BadFile, 1, 0, 0, {}},
    {"RecordType04AfterData", ":0100000055AA\n:020000040000FA\n:00000001FF\n", HexLoadResult::BadFile, 2, 1, 0,
     {{0, {0x55}}}},
    {"ChecksumMissing", ":00000001\n", HexLoadResult::BadFile, 1, 0, 0, {}},
    // A second record on a line would otherwise be lost without a word.
    {"SecondRecordOnTheLine", ":0100000055AA:010001006698\n", HexLoadResult::BadFile, 1, 1, 0, {{0, {0x55}}}},
    {"RecordAfterTextAfterChecksum", ":00000001FF xyz :0100000055AA\n", HexLoadResult::BadFile, 1, 0, 0, {}},
    {"BlankInDataByte", ":01000000 1FE\n", HexLoadResult::BadFile, 1, 1, 0, {}},
    {"LetterInAddress", ":0100G00055AA\n", HexLoadResult::BadFile, 1, 0, 0, {}},
    {"DataCutShort", ":10000000000102\n", HexLoadResult::BadFile, 1, 16, 0x0002, {{0, {0, 1, 2}}}},
    {"LineOverBufferSplits", Padded(kEndRecord, 1023) + "\n", HexLoadResult::BadFile, 2, 0, 0, {}},
    // Read in binary, the carriage return takes a place in the line buffer too.
    {"CarriageReturnFillsBuffer", Padded(kEndRecord, 1022) + "\r\n", HexLoadResult::BadFile, 2, 0, 0, {}},
    {"DataPastImage", ":0120000000DF\n", HexLoadResult::BadFile, 1, 1, 0, {}},
    {"RecordStraddlesImageEnd", ":041FFE00AABBCCDDD1\n", HexLoadResult::BadFile, 1, 4, 0x1FFF,
     {{0x1FFE, {0xAA, 0xBB}}}},
    {"SegmentPushesDataPastImage", ":0200000201FFFC\n:0100100000EF\n", HexLoadResult::BadFile, 2, 1, 0, {}},
    {"SegmentBeyond64K", ":020000021000EC\n:0100000055AA\n", HexLoadResult::BadFile, 2, 1, 0, {}},
};

// Takes the maximum over the runs' last addresses. For EndAddrFollowsFileOrder, two bytes at 0x10
// end at 0x11 and two at 0 end at 1, giving 0x11 although `endAddr` is 1. With no runs the result
// is 0, the same as for a single byte at address 0.
std::uint32_t HighestStored(const std::vector<Run>& runs) {
  std::uint32_t highest = 0;
  for (const Run& run : runs) {
    // An empty run has no last address; at address 0 the subtraction would wrap round and win the
    // maximum.
    if (!run.bytes.empty()) highest = std::max(highest, static_cast<std::uint32_t>(run.at + run.bytes.size() - 1));
  }
  return highest;
}

// GoogleTest builds a new fixture for each row, so every case starts with its own directory and a
// newly constructed image.
class HexLoadTable : public HexFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(HexLoadTable, LeavesImageAndCounters) {
  const LoadCase& c = GetParam();
  EXPECT_EQ(Load(c.text), c.result);
  EXPECT_EQ(hex_.loaded, c.result == HexLoadResult::Loaded);
  EXPECT_EQ(hex_.lineCount, c.lineCount);
  EXPECT_EQ(hex_.byteCount, c.byteCount);
  EXPECT_EQ(hex_.endAddr, c.endAddr);
  EXPECT_EQ(hex_.highAddr, HighestStored(c.stored)) << "whatever the order of the records";
  // Stays 0 even where the first data lies higher, as in the row that stores only at 0x1FFF.
  EXPECT_EQ(hex_.startAddr, 0u);

  const auto expected = ExpectedImage(c.stored);
  int wrong = 0;
  for (std::size_t i = 0; i < kImageSize; ++i) {
    // The counter is touched only when the bytes differ, so the first difference is reported in
    // detail and the rest are merely counted, which avoids a message for each byte of a badly
    // wrong image.
    if (hex_.image[i] != expected[i] && wrong++ == 0) {
      ADD_FAILURE() << "first wrong image byte at 0x" << std::hex << i << ": 0x" << int{hex_.image[i]}
                    << ", expected 0x" << int{expected[i]};
    }
  }
  EXPECT_EQ(wrong, 0) << "image bytes differing from the expected image";

  if (c.summary != nullptr) {
    EXPECT_EQ(SummaryText(hex_), c.summary);
  }
}

// The last argument names each test after its row instead of its index, so row names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Hex, HexLoadTable, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Loads a good file first, so that a kept image and a kept `loaded` flag can be told from freshly
// reset ones. Afterwards the flag still speaks of the earlier image while the counters read 0.
TEST_F(HexFileTest, OpenFailureKeepsImageAndLoadedButResetsCounters) {
  ASSERT_EQ(Load(kTwoRecords), HexLoadResult::Loaded);
  const auto before = hex_.image;
  // A folder is no file to read, although some systems let it open.
  for (const fs::path& path : {dir_ / "missing.hex", fs::path(), dir_}) {
    SCOPED_TRACE(path.string());
    // Set anew on each pass, because the previous failed open has already brought the counters to
    // 0 and would hide a missing reset.
    hex_.lineCount = 7;  // stale counters, as after an earlier load
    hex_.byteCount = 7;
    hex_.endAddr = 7;
    hex_.highAddr = 7;
    hex_.startAddr = 7;
    EXPECT_EQ(LoadFile(path, hex_), HexLoadResult::OpenFailed);
    EXPECT_TRUE(hex_.loaded);
    EXPECT_TRUE(hex_.image == before);
    EXPECT_EQ(hex_.lineCount, 0);
    EXPECT_EQ(hex_.byteCount, 0);
    EXPECT_EQ(hex_.endAddr, 0u);
    EXPECT_EQ(hex_.highAddr, 0u);
    EXPECT_EQ(hex_.startAddr, 0u);
  }
}

TEST_F(HexFileTest, EachLoadStartsFromBlankImageAndNoSegment) {
  ASSERT_EQ(Load(":020000020010EC\n:0100000055AA\n:010010001AD5\n"), HexLoadResult::Loaded);
  ASSERT_EQ(hex_.image[0x100], 0x55);
  // Fails on its first character and stores nothing, so a blank image here shows that the bytes of
  // the previous load were cleared.
  ASSERT_EQ(Load("not a record\n"), HexLoadResult::BadFile);
  EXPECT_FALSE(hex_.loaded);
  EXPECT_TRUE(hex_.image == BlankImage());

  ASSERT_EQ(Load(":020000020010EC\n:0100000055AA\n"), HexLoadResult::Loaded);
  // The previous file ended with its segment at 0x100 still in force. This one has no segment
  // record, so 0x66 must land at 0, and 0x100 must be back to 0xFF.
  ASSERT_EQ(Load(":010000006699\n"), HexLoadResult::Loaded);
  EXPECT_EQ(hex_.image[0x000], 0x66);
  EXPECT_EQ(hex_.image[0x100], 0xFF);
  EXPECT_EQ(hex_.endAddr, 0u);
}

TEST_F(HexFileTest, LoadsFileWithNonAsciiName) {
  const fs::path file = Write(fs::path(u8"firmwäre-ü.hex"), kTwoRecords);
  EXPECT_EQ(LoadFile(file, hex_), HexLoadResult::Loaded);
  EXPECT_TRUE(hex_.loaded);
  EXPECT_EQ(hex_.byteCount, 16);
  EXPECT_EQ(hex_.image[15], 0x0F);
}

TEST(HexTexts, SummaryFormatAndOutcomeTexts) {
  struct Row {
    std::int32_t lines;
    std::int32_t bytes;
    std::uint32_t endAddr;
    const char* text;
  };
  // Hex numbers are padded to four digits but not cut to them: 255 shows as 0x00FF, 70000 as
  // 0x11170.
  const Row rows[] = {
      {0, 0, 0, "Readed  0 lines 0(0x0000) bytes\nStart=0000 End=0000"},
      {3, 255, 0x00FE, "Readed  3 lines 255(0x00FF) bytes\nStart=0000 End=00FE"},
      {12345, 70000, 0x1FFF, "Readed  12345 lines 70000(0x11170) bytes\nStart=0000 End=1FFF"},
  };
  for (const Row& row : rows) {
    HexImage hex;
    hex.lineCount = row.lines;
    hex.byteCount = row.bytes;
    hex.endAddr = row.endAddr;
    EXPECT_EQ(SummaryText(hex), row.text);
  }
  EXPECT_STREQ(OutcomeText(HexLoadResult::OpenFailed), "File open error");
  EXPECT_STREQ(OutcomeText(HexLoadResult::BadFile), "Bad HEX file");
}

TEST(HexImageTest, StartsBlankAndNotLoaded) {
  const HexImage hex;
  EXPECT_TRUE(hex.image == BlankImage());
  // Checks the literal value as well, since comparing with BlankImage() alone would still pass if
  // both changed together.
  EXPECT_EQ(hex.image[0], 0xFF);
  EXPECT_EQ(hex.image[kImageSize - 1], 0xFF);
  EXPECT_FALSE(hex.loaded);
}

// Whether the file ended in an end-of-file record: without one it may have
// been cut off at a line end (an empty file loads, and has none).
TEST(HexImageTest, TellsWhetherTheFileHeldItsEndRecord) {
  const struct {
    const char* text;
    bool endRecord;
  } cases[] = {
      {":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n", true},
      {":10000000000102030405060708090A0B0C0D0E0F78\n", false},
      {"", false},
      {":00000001FF\n:10000000000102030405060708090A0B0C0D0E0F78\n", true},
  };
  for (const auto& c : cases) {
    HexImage hex;
    // Starts from the opposite of the expected value, so a load that left the flag untouched would
    // fail in either direction.
    hex.endRecord = !c.endRecord;
    std::istringstream in(c.text);
    ASSERT_EQ(LoadStream(in, hex), HexLoadResult::Loaded) << c.text;
    // The end record need not come last: in the final case data follows it and the flag is still
    // set.
    EXPECT_EQ(hex.endRecord, c.endRecord) << c.text;
  }
}

}  // namespace
}  // namespace vexlo::programmer
