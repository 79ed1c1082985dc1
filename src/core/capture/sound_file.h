#pragma once
// Multi-channel sound files through libsndfile: a writer that records as
// the frames come, and a reader of any file the library opens. Built only
// with libsndfile (VEXLO_HAVE_SNDFILE); a build without it declares these
// but has no definitions, so only code under that guard may use them.
//
// The writer makes a WAV file of 16-bit PCM for 16-bit audio and 8-bit PCM
// for 8-bit, at the capture's rate and channel count. It writes through to
// the file as frames come (nothing of the recording is kept in memory), and
// the header is brought up to date after every write, so a crash or a pulled
// cable leaves a file that reads as everything written until then. The
// file is an RF64 file that libsndfile keeps as a plain WAV file (its
// ds64 room held by a JUNK chunk) while it stays under 4 GB; past that it
// becomes RF64, which holds any length.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/capture/frame_sink.h"

namespace vexlo::capture {

class SoundFileWriter final : public FrameSink {
 public:
  explicit SoundFileWriter(std::filesystem::path path);
  // Closes the file, its header complete, if End() did not.
  ~SoundFileWriter() override;
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // Creates the file, replacing what it held.
  bool Begin(const FrameFormat& format) override;
  bool Write(std::span<const std::int16_t> samples) override;
  // Closes the file.
  bool End() override;
  // "cannot create PATH: reason" or "cannot write PATH: reason", the reason
  // the system's (e.g. "No space left on device"); empty while all is well.
  std::string Error() const override { return m_error; }

  const std::filesystem::path& Path() const { return m_path; }
  std::uint64_t Frames() const { return m_frames; }
  // Bytes of audio in the file: frames, channels, bytes a sample.
  std::uint64_t DataBytes() const { return m_frames * m_format.channels * (m_format.bits / 8); }

 private:
  struct File;
  bool Failed(const char* what, const std::string& reason);

  std::filesystem::path m_path;
  FrameFormat m_format;
  std::unique_ptr<File> m_file;
  std::uint64_t m_frames = 0;
  std::string m_error;
};

// A sound file's content: every channel's samples as fractions of full scale
// (16-bit full scale 32768, 8-bit 128, as the analysis takes them).
struct SoundFileData {
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint64_t frames = 0;
  // The width of its integer samples (8, 16, 24 or 32); 0 for float ones.
  std::uint32_t bits = 0;
  std::vector<std::vector<double>> samples;  // [channel][frame]
};

// A file that is missing or not a sound file libsndfile reads:
// "PATH: reason".
class SoundFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What of a sound file to read: at most `maxFrames` frames from its start,
// and only the channels listed (none listed: every channel; the others'
// samples stay empty).
struct SoundFileRange {
  std::uint64_t maxFrames = UINT64_MAX;
  std::vector<std::uint32_t> channels;
};

// A sound file's rate, channels, frames and width, its samples left unread.
// Throws SoundFileError.
SoundFileData ReadSoundFileInfo(const std::filesystem::path& path);

// Reads a sound file's frames in order, a block at a time: the channels
// `range` lists (none listed: every channel), up to its maxFrames. A
// channel listed that the file lacks is a SoundFileError. Throws
// SoundFileError.
class SoundFileReader {
 public:
  SoundFileReader(const std::filesystem::path& path, const SoundFileRange& range = {});
  ~SoundFileReader();
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  // The file's rate, channels, frames (all it holds) and width; no samples.
  const SoundFileData& Info() const { return m_info; }
  // The channels read, in the order listed.
  const std::vector<std::uint32_t>& Channels() const { return m_channels; }
  // The next `frames` frames (fewer at the end of the file or of the
  // range): out[i] becomes channel Channels()[i]'s, as fractions of full
  // scale. Returns how many were read, 0 at the end.
  std::uint64_t Read(std::uint64_t frames, std::vector<std::vector<double>>& out);
  // The same as floats (exact for samples of up to 24 bits).
  std::uint64_t Read(std::uint64_t frames, std::vector<std::vector<float>>& out);

 private:
  template <class S>
  std::uint64_t ReadAs(std::uint64_t frames, std::vector<std::vector<S>>& out);
  struct File;
  std::filesystem::path m_path;
  std::unique_ptr<File> m_file;
  SoundFileData m_info;
  std::vector<std::uint32_t> m_channels;
  std::uint64_t m_left = 0;  // frames the range still allows
};

// Reads a mono or multi-channel sound file, whole or the part `range` asks
// for; a channel listed that the file lacks is a SoundFileError. Throws
// SoundFileError.
SoundFileData ReadSoundFile(const std::filesystem::path& path, const SoundFileRange& range = {});

}  // namespace vexlo::capture
