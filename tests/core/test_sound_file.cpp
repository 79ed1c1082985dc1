// Multi-channel sound files: written as frames come and read back, a
// header that holds while the file is still being written, and the errors
// of a file that cannot be made or read.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#if VEXLO_HAVE_SNDFILE
#include <sndfile.h>

#include "core/capture/sound_file.h"
#endif

namespace vexlo {
namespace {

#if VEXLO_HAVE_SNDFILE

using capture::FrameFormat;
using capture::ReadSoundFile;
using capture::SoundFileWriter;

// Interleaved frames whose samples differ in every channel and frame; for
// 8-bit audio, samples as the aligner hands them (whole multiples of 256).
std::vector<std::int16_t> Frames(std::uint32_t channels, std::uint32_t frames, std::uint32_t bits) {
  // The samples are laid out frame by frame, channel c of frame f at index f * channels + c, the
  // order in which the writer takes them.
  std::vector<std::int16_t> out;
  for (std::uint32_t f = 0; f < frames; ++f) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      // For frame 1, channel 2 the value is 37 + 2002 - 32768 = -30729. With 8 bits the integer
      // division truncates toward zero, -30729 / 256 = -120, and the sample becomes -30720.
      const int v = static_cast<int>((f * 37 + c * 1001) % 65536) - 32768;
      out.push_back(static_cast<std::int16_t>(bits == 8 ? v / 256 * 256 : v));
    }
  }
  return out;
}

// Checks each file twice: libsndfile itself judges the container and sample format, then
// ReadSoundFile has to return the samples that went in.
TEST(SoundFile, WritesWhatItIsGivenAndReadsItBack) {
  const struct {
    FrameFormat format;
    int subtype;
  } cases[] = {
      {{48000, 8, 16}, SF_FORMAT_PCM_16},
      {{16000, 3, 8}, SF_FORMAT_PCM_U8},
      {{44100, 1, 16}, SF_FORMAT_PCM_16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format.channels) + " channels, " + std::to_string(c.format.bits) + " bits");
    // A new directory for each case, so no case can read the out.wav of the one before.
    testing::TempDir dir;
    const auto path = dir.Path() / "out.wav";
    const std::vector<std::int16_t> frames = Frames(c.format.channels, 10000, c.format.bits);
    {
      // The enclosing block ends the writer's life before the file is opened again below.
      SoundFileWriter writer(path);
      ASSERT_TRUE(writer.Begin(c.format)) << writer.Error();
      // In pieces of different sizes, as a capture writes.
      const std::size_t n = c.format.channels;
      // Spans count samples, not frames, hence the factor n. The pieces hold 1, 4095 and 5904
      // frames, 10000 together; with 8 channels the second starts at sample 8 and the third at
      // sample 32768.
      ASSERT_TRUE(writer.Write(std::span(frames.data(), 1 * n)));
      ASSERT_TRUE(writer.Write(std::span(frames.data() + n, 4095 * n)));
      ASSERT_TRUE(writer.Write(std::span(frames.data() + 4096 * n, 5904 * n)));
      EXPECT_EQ(writer.Frames(), 10000u);
      // Bytes of audio without the header: 160000 for the 8-channel case, 30000 for the 8-bit one
      // and 20000 for the mono one.
      EXPECT_EQ(writer.DataBytes(), 10000u * n * (c.format.bits / 8));
      EXPECT_TRUE(writer.End());
      EXPECT_EQ(writer.Error(), "");
    }
    // libsndfile wants the format field zero when it opens a file for reading, so the struct is
    // cleared first.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    // A plain RIFF WAVE file below 4 GB (with the extensible format header).
    const int type = info.format & SF_FORMAT_TYPEMASK;
    EXPECT_TRUE(type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX) << std::hex << type;
    std::ifstream raw(path, std::ios::binary);
    char head[12] = {};
    raw.read(head, sizeof head);
    // The head has no terminating zero, so the length is given. Bytes 4 to 7 hold the RIFF size
    // and are passed over.
    EXPECT_EQ(std::string(head, 4), "RIFF");
    EXPECT_EQ(std::string(head + 8, 4), "WAVE");
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);

    const capture::SoundFileData data = ReadSoundFile(path);
    EXPECT_EQ(data.sampleRate, c.format.sampleRate);
    EXPECT_EQ(data.channels, c.format.channels);
    EXPECT_EQ(data.frames, 10000u);
    // Fatal on a mismatch, because the loops below index by channel and frame.
    ASSERT_EQ(data.samples.size(), c.format.channels);
    for (std::size_t ch = 0; ch < c.format.channels; ++ch) {
      ASSERT_EQ(data.samples[ch].size(), 10000u);
      for (std::size_t f = 0; f < 10000; ++f) {
        // The reader returns one vector per channel while the source is interleaved: with 3
        // channels, frame 2 of channel 1 is sample 7. Exact comparison works because dividing a
        // 16-bit value by 32768, a power of two, loses nothing.
        ASSERT_EQ(data.samples[ch][f], frames[f * c.format.channels + ch] / 32768.0)
            << "channel " << ch << " frame " << f;
      }
    }
  }
}

// What a crash would leave: the file reads as every frame written so far.
TEST(SoundFile, ReadsCompleteWhileStillBeingWritten) {
  testing::TempDir dir;
  const auto path = dir.Path() / "growing.wav";
  // The writer stays alive and End is not called, so each read below sees the file as an
  // unfinished recording has it.
  SoundFileWriter writer(path);
  ASSERT_TRUE(writer.Begin({48000, 4, 16}));
  // Begin alone must already leave a readable header, one that counts no frames.
  EXPECT_EQ(ReadSoundFile(path).frames, 0u);
  const std::vector<std::int16_t> frames = Frames(4, 3000, 16);
  for (std::uint64_t written = 1000; written <= 3000; written += 1000) {
    // For written = 2000 the span starts at sample 4000 and holds 4000 samples, which are frames
    // 1000 to 1999.
    ASSERT_TRUE(writer.Write(std::span(frames.data() + (written - 1000) * 4, 1000 * 4)));
    const capture::SoundFileData data = ReadSoundFile(path);
    EXPECT_EQ(data.frames, written);
    // The last sample of the last channel: after 1000 frames it is sample 3999, frame 999 of
    // channel 3. A header that counts frames whose data has not arrived would show here.
    EXPECT_EQ(data.samples[3].back(), frames[written * 4 - 1] / 32768.0);
  }
}

TEST(SoundFile, SaysWhichFileFailedAndWhy) {
  testing::TempDir dir;
  const auto missingFolder = dir.Path() / "no-such-folder" / "x.wav";
  SoundFileWriter unwritable(missingFolder);
  EXPECT_FALSE(unwritable.Begin({48000, 2, 16}));
  EXPECT_EQ(unwritable.Error(), "cannot create " + missingFolder.string() + ": No such file or directory");
  // After a failed Begin, Write and End report failure too, so a caller may go on calling them.
  EXPECT_FALSE(unwritable.Write(Frames(2, 10, 16)));
  EXPECT_FALSE(unwritable.End());

#ifndef _WIN32
  // This device opens but refuses the bytes, so Begin has to notice that writing failed and not
  // just that opening worked.
  SoundFileWriter full("/dev/full");
  EXPECT_FALSE(full.Begin({48000, 2, 16}));
  EXPECT_EQ(full.Error(), "cannot create /dev/full: No space left on device");
#endif

  // The folder exists here, so only the 12-bit format can be the reason for the refusal.
  EXPECT_FALSE(SoundFileWriter(dir.Path() / "a.wav").Begin({48000, 2, 12}));

  try {
    (void)ReadSoundFile(missingFolder);
    // Reached only if nothing was thrown. An exception of another type passes the handler and
    // fails the test as well.
    ADD_FAILURE() << "a missing file was read";
  } catch (const capture::SoundFileError& e) {
    EXPECT_EQ(std::string(e.what()), missingFolder.string() + ": No such file or directory");
  }
  const auto text = dir.Path() / "notes.wav";
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read.
  std::ofstream(text) << "not a sound file at all, but long enough to be looked at\n";
  try {
    (void)ReadSoundFile(text);
    ADD_FAILURE() << "a text file was read";
  } catch (const capture::SoundFileError& e) {
    // A search from the end limited to position 0 means "starts with". Only the path in front is
    // fixed; the reason after it may vary.
    EXPECT_EQ(std::string(e.what()).rfind(text.string() + ": ", 0), 0u) << e.what();
  }
}

#else

TEST(SoundFile, NotInThisBuild) { GTEST_SKIP() << "built without libsndfile"; }

#endif

}  // namespace
}  // namespace vexlo
