// Capture recording: the memory's capacity rule and allocation failure, the
// WAV header bytes, and files written new, over longer files and where they
// cannot be written.

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "core/audio/wav_recording.h"

namespace vexlo::audio {
namespace {

namespace fs = std::filesystem;

// The step of 7 shifts neighbouring bytes apart, and different seeds give different starts: seed 1
// begins 1, 8, 15 and seed 2 begins 2, 9, 16. A lost, repeated or swapped packet therefore shows
// up in a comparison.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

std::vector<std::uint8_t> ReadAll(const fs::path& file) {
  // Binary mode keeps line-end translation from changing bytes. A file that cannot be opened reads
  // as empty.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- header ---

struct HeaderCase {
  // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::uint32_t recordBytes;
  std::uint32_t sampleRate;
  std::uint32_t bits;
  std::array<std::uint8_t, kWavHeaderSize> bytes;
};

// GoogleTest finds this by overload and prints the case's name where it would otherwise dump the
// struct's raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class WavHeader : public ::testing::TestWithParam<HeaderCase> {};

// The whole array is compared, so a field that moves or changes byte order fails even if its value
// is right.
TEST_P(WavHeader, MatchesTheLayoutByteForByte) {
  const HeaderCase& c = GetParam();
  EXPECT_EQ(BuildWavHeader(c.recordBytes, c.sampleRate, c.bits), c.bytes);
}

// Numbers are little-endian. The RIFF size at offset 4 is the data size plus 36, the 44 header
// bytes less the 8 of its own id and size. The byte rate at offset 28 is the sample rate times the
// bytes per sample for one channel: 48000 * 2 = 96000 and 8000 * 1 = 8000. The data size itself
// stands at offset 40.
INSTANTIATE_TEST_SUITE_P(
    Wav, WavHeader,
    ::testing::Values(
        // 96000 = 0x017700, 96036 = 0x017724, 48000 = 0xBB80
        HeaderCase{"Sixteen48000", 96000, 48000, 16,
                   {'R', 'I', 'F', 'F', 0x24, 0x77, 0x01, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                    16,  0,   0,   0,   1,    0,    1,    0,    0x80, 0xBB, 0x00, 0x00, 0x00, 0x77, 0x01, 0x00,
                    2,   0,   16,  0,   'd',  'a',  't',  'a',  0x00, 0x77, 0x01, 0x00}},
        // 8000 = 0x1F40; 4096 bytes = 0x1000, 4132 = 0x1024
        HeaderCase{"Eight8000", 4096, 8000, 8,
                   {'R', 'I', 'F', 'F', 0x24, 0x10, 0x00, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                    16,  0,   0,   0,   1,    0,    1,    0,    0x40, 0x1F, 0x00, 0x00, 0x40, 0x1F, 0x00, 0x00,
                    1,   0,   8,   0,   'd',  'a',  't',  'a',  0x00, 0x10, 0x00, 0x00}},
        // The whole recording memory but one byte: 359999999 = 0x15752A00 - 1, +36 = 0x15752A23
        HeaderCase{"NearlyFullMemory", kRecordCapacity - 1, 48000, 16,
                   {'R', 'I', 'F', 'F', 0x23, 0x2A, 0x75, 0x15, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                    16,  0,   0,   0,   1,    0,    1,    0,    0x80, 0xBB, 0x00, 0x00, 0x00, 0x77, 0x01, 0x00,
                    2,   0,   16,  0,   'd',  'a',  't',  'a',  0xFF, 0x29, 0x75, 0x15}}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// --- files ---

// Each test works in a directory of its own, so CTest may run them side by side.
class WavFileTest : public ::testing::Test {
 protected:
  // Must stay declared before dir_, which is initialised from it; members are initialised in order
  // of declaration.
  testing::TempDir tmp_{"vexlo-wav-"};
  const fs::path dir_ = tmp_.Path();
};

TEST_F(WavFileTest, WritesTheHeaderThenTheData) {
  const auto data = Pattern(96000, 3);
  const fs::path file = dir_ / "take.wav";
  ASSERT_TRUE(WriteWavFile(file, 48000, 16, data));

  const auto written = ReadAll(file);
  // 44 header bytes and 96000 of data. Fatal on a mismatch, because the comparisons below read the
  // vector without a bound of their own.
  ASSERT_EQ(written.size(), 96044u);
  const auto header = BuildWavHeader(96000, 48000, 16);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), written.begin()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), written.begin() + 44));
}

TEST_F(WavFileTest, OverALongerFileLeavesExactlyTheNewRecording) {
  const fs::path file = dir_ / "take.wav";
  // The temporary stream closes at the end of the statement, so the old content is complete before
  // the new recording goes over it.
  std::ofstream(file, std::ios::binary) << std::string(200000, '\xEE');

  const auto data = Pattern(1000, 9);
  ASSERT_TRUE(WriteWavFile(file, 8000, 8, data));

  // If the old file were not cut, its size would still be 200000 and its tail would follow the new
  // data.
  EXPECT_EQ(fs::file_size(file), 1044u);
  const auto written = ReadAll(file);
  const auto header = BuildWavHeader(1000, 8000, 8);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), written.begin()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), written.begin() + 44));
}

TEST_F(WavFileTest, NothingRecordedGivesAHeaderOnly) {
  const fs::path file = dir_ / "empty.wav";
  // An empty span is a valid recording: the file is then 44 bytes, with a data size of 0 and a
  // RIFF size of 36.
  ASSERT_TRUE(WriteWavFile(file, 48000, 16, {}));
  const auto written = ReadAll(file);
  const auto header = BuildWavHeader(0, 48000, 16);
  EXPECT_EQ(written, std::vector<std::uint8_t>(header.begin(), header.end()));
}

TEST_F(WavFileTest, PathsThatCannotBeWrittenFail) {
  const auto data = Pattern(100, 1);
  EXPECT_FALSE(WriteWavFile(fs::path(), 48000, 16, data)) << "the empty path of a cancelled selection";
  EXPECT_FALSE(WriteWavFile(dir_ / "no-such-folder" / "take.wav", 48000, 16, data));
  // The path exists but names a directory, so the failure comes from opening it and not from a
  // missing parent.
  EXPECT_FALSE(WriteWavFile(dir_, 48000, 16, data)) << "a folder";
}

TEST_F(WavFileTest, WriteErrorAfterOpeningFails) {
  const fs::path full = "/dev/full";  // opens, then every write runs out of space
  // Tested when run, so a system without the device reports a skip and not a failure.
  if (!fs::exists(full)) GTEST_SKIP() << "no /dev/full here";
  EXPECT_FALSE(WriteWavFile(full, 48000, 16, Pattern(100, 1)));
  // Output this short can sit in a stream buffer, where the lack of space appears only when it is
  // flushed. The result must cover that step as well.
  EXPECT_FALSE(WriteWavFile(full, 48000, 16, {})) << "even the header alone";
}

TEST_F(WavFileTest, RecordingWrittenHoldsEveryStoredPacketInOrder) {
  // Room for 1000 bytes, so both packets, 500 bytes together, are accepted.
  Recording recording(1000);
  ASSERT_TRUE(recording.Start());
  const auto a = Pattern(300, 1);
  const auto b = Pattern(200, 2);
  ASSERT_TRUE(recording.Store(a.data(), 300));
  ASSERT_TRUE(recording.Store(b.data(), 200));

  const fs::path file = dir_ / "take.wav";
  // Recorded() gives just the bytes stored so far and not the whole block, which is why the header
  // expected below says 500.
  ASSERT_TRUE(WriteWavFile(file, 48000, 16, recording.Recorded()));
  auto expected = std::vector<std::uint8_t>(44);
  const auto header = BuildWavHeader(500, 48000, 16);
  // Overwrites the 44 placeholder bytes; the two packets are then appended in the order they were
  // stored.
  std::copy(header.begin(), header.end(), expected.begin());
  expected.insert(expected.end(), a.begin(), a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(ReadAll(file), expected);
}

// --- recording memory ---

struct StoreCase {
  std::uint32_t before;  // bytes stored already
  std::uint32_t length;
  bool accepted;
};

// Each case gets a fresh recording of 100 bytes, filled to the starting level and then offered one
// packet.
TEST(WavRecording, StoreIsRefusedWhenTheMemoryWouldFill) {
  // A packet is accepted only while the sum stays below the capacity, not equal to it: 60 + 39 =
  // 99 goes in, 60 + 40 = 100 does not. A recording therefore holds at most its capacity less one
  // byte.
  const StoreCase cases[] = {
      {0, 99, true},   {0, 100, false}, {60, 39, true}, {60, 40, false}, {99, 0, true},
      {99, 1, false},  {0, 0xFFFFFFFF, false},  // no wrap-around of the sum
  };
  const auto bytes = Pattern(100, 5);
  for (const StoreCase& c : cases) {
    Recording recording(100);
    ASSERT_TRUE(recording.Start());
    // With nothing stored before, the short circuit skips the call, so the recording is tested
    // straight after Start.
    ASSERT_TRUE(c.before == 0 || recording.Store(bytes.data(), c.before));
    // The second packet continues the pattern where the first stopped, and the accepted and
    // refused ranges stay inside the 100 bytes. The oversized length has no buffer behind it, so
    // it gets a null pointer, and the refusal must come before any byte is read.
    const std::uint8_t* data = c.length <= 100 ? bytes.data() + c.before : nullptr;
    EXPECT_EQ(recording.Store(data, c.length), c.accepted) << c.before << " + " << c.length;
    // A refused packet is left out whole: the count stays as it was and no part of the packet is
    // stored.
    const std::uint32_t expected = c.accepted ? c.before + c.length : c.before;
    EXPECT_EQ(recording.Bytes(), expected) << c.before << " + " << c.length;
    const auto recorded = recording.Recorded();
    // Holds for one packet or two, because together they are the start of the same pattern.
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), bytes.begin()));
  }
}

// The two ways an allocation can fail, by exception and by null pointer. Start has to turn both
// into a plain false.
std::unique_ptr<std::uint8_t[]> ThrowingAllocator(std::size_t) { throw std::bad_alloc(); }
std::unique_ptr<std::uint8_t[]> NullAllocator(std::size_t) { return nullptr; }

TEST(WavRecording, WithoutMemoryTheCaptureRunsAndNothingIsStored) {
  for (RecordAllocator allocate : {&ThrowingAllocator, &NullAllocator}) {
    Recording recording(100, allocate);
    EXPECT_FALSE(recording.Start());
    EXPECT_FALSE(recording.Held());
    const auto bytes = Pattern(50, 1);
    EXPECT_TRUE(recording.Store(bytes.data(), 50)) << "the packet fits, so the capture goes on";
    // Without memory nothing is counted, so the second packet is accepted too. Had the first been
    // counted, 50 + 50 would reach the capacity of 100 and be refused.
    EXPECT_TRUE(recording.Store(bytes.data(), 50));
    EXPECT_EQ(recording.Bytes(), 0u);
    EXPECT_TRUE(recording.Recorded().empty());
    // False, because no memory was ever held.
    EXPECT_FALSE(recording.Release());
  }
}

TEST(WavRecording, ReleaseSaysWhetherMemoryWasHeld) {
  Recording recording(100);
  // Releasing before the first start is allowed and just reports that there was nothing to give
  // back.
  EXPECT_FALSE(recording.Release());
  ASSERT_TRUE(recording.Start());
  EXPECT_TRUE(recording.Release());
  EXPECT_FALSE(recording.Held());
  EXPECT_FALSE(recording.Release());
}

TEST(WavRecording, StartingAgainEmptiesTheRecording) {
  Recording recording(100);
  const auto bytes = Pattern(40, 1);
  ASSERT_TRUE(recording.Start());
  ASSERT_TRUE(recording.Store(bytes.data(), 40));
  // Start needs no Release before it: called on a held recording it succeeds again and sets the
  // count back to 0.
  ASSERT_TRUE(recording.Start()) << "while still held";
  EXPECT_EQ(recording.Bytes(), 0u);
  ASSERT_TRUE(recording.Store(bytes.data(), 40));
  ASSERT_TRUE(recording.Release());
  ASSERT_TRUE(recording.Start()) << "after a release";
  // The 40 bytes stored before the release must not be counted in the new recording.
  EXPECT_EQ(recording.Bytes(), 0u);
}

#ifdef __linux__
// Resident bytes of this process.
std::uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  // The first two fields are the total and the resident size, both in pages, here taken as 4096
  // bytes each. If the file cannot be read, both stay 0.
  statm >> size >> resident;
  return resident * 4096;
}
#endif

TEST(WavRecording, FullCapacityIsHadWithoutTouchingItsPages) {
  // Built without arguments, the recording has the full capacity, 360 million bytes.
  Recording recording;
  EXPECT_EQ(recording.Capacity(), 360'000'000u);
#ifdef __linux__
  // Taken before Start, so the difference covers the allocation as well as the packets.
  const std::uint64_t before = ResidentBytes();
#endif
  ASSERT_TRUE(recording.Start());
  const auto packet = Pattern(8192, 1);
  // Only 32768 bytes are written, so just the pages under them need to become resident.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(recording.Store(packet.data(), 8192));
#ifdef __linux__
  // 64 MiB leaves ample room for other growth of the process, yet lies far below the roughly 360
  // MB that clearing the block would add.
  EXPECT_LT(ResidentBytes() - before, 64u << 20) << "the whole block was written to";
#endif
  EXPECT_EQ(recording.Bytes(), 4u * 8192);
  EXPECT_TRUE(recording.Release());
}

TEST(WavRecording, WriteResultLine) {
  EXPECT_EQ(WriteResultText(true, 96000, 0), "Write to file 96000 bytes  (Lost 0 bytes)\n");
  // The lost count is signed and printed as it is, even when negative.
  EXPECT_EQ(WriteResultText(true, 0, -192), "Write to file 0 bytes  (Lost -192 bytes)\n");
  // A failed write drops both counts from the text. The line break belongs to the text in each
  // form.
  EXPECT_EQ(WriteResultText(false, 96000, 0), "Write to file FAIL\n");
}

}  // namespace
}  // namespace vexlo::audio
