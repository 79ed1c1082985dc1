/*
 * Records and reads sound files through libsndfile, keeping its handles behind the two private
 * File structs. On the writing side Begin opens the handle, Write appends whole frames and End
 * closes it; the first failure is kept in m_error and makes later writes fail until the next
 * Begin. On the reading side failures are thrown as SoundFileError. ReadSoundFile is a loop over
 * SoundFileReader, whose Read overloads share the ReadAs template, and each call goes on from
 * where the last one stopped.
 */
#include "core/capture/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <string_view>

#include "core/util/strfmt.h"

namespace vexlo::capture {

namespace {

// libsndfile's text for the last error of `file` (or of the last open),
// with the system's own reason bare where it is one.
std::string Reason(SNDFILE* file) {
  std::string text = sf_strerror(file);
  constexpr std::string_view kSystem = "System error : ";
  // For example "System error : No space left on device." becomes "No space left on device"; other
  // texts pass unchanged.
  if (text.rfind(kSystem, 0) == 0) {
    text.erase(0, kSystem.size());
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

// The path as UTF-8 bytes for messages; the char8_t string has to be copied, as it does not
// convert to std::string.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

struct SoundFileWriter::File {
  SNDFILE* handle = nullptr;
};

SoundFileWriter::SoundFileWriter(std::filesystem::path path) : m_path(std::move(path)) {}

SoundFileWriter::~SoundFileWriter() { (void)End(); }

// Keeps the first reason only, so a failed close after a failed write does not hide the cause.
// Returns false so that callers can return its result directly.
bool SoundFileWriter::Failed(const char* what, const std::string& reason) {
  if (m_error.empty()) m_error = StrFormat("cannot %s %s: %s", what, PathText(m_path).c_str(), reason.c_str());
  return false;
}

bool SoundFileWriter::Begin(const FrameFormat& format) {
  m_format = format;
  m_frames = 0;
  m_error.clear();
  // Checked before sf_open, so an unsupported width leaves an existing file untouched.
  if (format.bits != 8 && format.bits != 16) return Failed("create", StrFormat("%u-bit samples", format.bits));
  SF_INFO info{};
  info.samplerate = static_cast<int>(format.sampleRate);
  info.channels = static_cast<int>(format.channels);
  // WAV stores 8-bit samples unsigned. Write hands over 16-bit values in either case and
  // libsndfile converts them.
  info.format = SF_FORMAT_RF64 | (format.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  SNDFILE* handle = sf_open(m_path.string().c_str(), SFM_WRITE, &info);
  if (handle == nullptr) return Failed("create", Reason(nullptr));
  m_file = std::make_unique<File>();
  m_file->handle = handle;
  // A plain WAV file below 4 GB, and a header that always holds.
  sf_command(handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  sf_command(handle, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return true;
}

bool SoundFileWriter::Write(std::span<const std::int16_t> samples) {
  if (m_file == nullptr || !m_error.empty() || m_format.channels == 0) return false;
  // libsndfile counts frames here, not samples: 8 samples of stereo are 4 frames.
  const auto frames = static_cast<sf_count_t>(samples.size() / m_format.channels);
  const sf_count_t written = sf_writef_short(m_file->handle, samples.data(), frames);
  // Counted before the check below, so that a short write still adds the frames that got through.
  if (written > 0) m_frames += static_cast<std::uint64_t>(written);
  if (written != frames) return Failed("write", Reason(m_file->handle));
  return true;
}

bool SoundFileWriter::End() {
  // Makes a repeated call harmless, such as the destructor's after End(): it only reports the
  // outcome again.
  if (m_file == nullptr) return m_error.empty();
  SNDFILE* handle = m_file->handle;
  // Frees the holder, not the handle, which this File does not own; with m_file empty no later
  // call can close it twice.
  m_file.reset();
  if (sf_close(handle) != 0) return Failed("write", Reason(nullptr));
  return m_error.empty();
}

namespace {

// The file opened for reading, its facts filled in.
SNDFILE* OpenForReading(const std::filesystem::path& path, SoundFileData& data, SF_INFO& info) {
  // libsndfile expects a zeroed format when it opens a file for reading.
  info = SF_INFO{};
  SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
  if (file == nullptr) throw SoundFileError(PathText(path) + ": " + Reason(nullptr));
  data.sampleRate = static_cast<std::uint32_t>(info.samplerate);
  data.channels = static_cast<std::uint32_t>(info.channels);
  data.frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
  // The mask drops the container type and leaves the sample coding. A width of 0 sends ReadAs down
  // its path through doubles.
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: data.bits = 8; break;
    case SF_FORMAT_PCM_16: data.bits = 16; break;
    case SF_FORMAT_PCM_24: data.bits = 24; break;
    case SF_FORMAT_PCM_32: data.bits = 32; break;
    default: data.bits = 0; break;
  }
  return file;
}

}  // namespace

SoundFileData ReadSoundFileInfo(const std::filesystem::path& path) {
  SoundFileData data;
  SF_INFO info;
  sf_close(OpenForReading(path, data, info));
  return data;
}

// Owns the handle, unlike the writer's File, so copies are ruled out: two would close it twice.
// The buffers live here to be reused from block to block.
struct SoundFileReader::File {
  explicit File(SNDFILE* h) : handle(h) {}
  ~File() { sf_close(handle); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  SNDFILE* handle;
  std::vector<std::int16_t> shorts;  // one block of interleaved frames, by the width read in
  std::vector<std::int32_t> ints;
  std::vector<double> doubles;
};

SoundFileReader::SoundFileReader(const std::filesystem::path& path, const SoundFileRange& range) : m_path(path) {
  SF_INFO info;
  m_file = std::make_unique<File>(OpenForReading(path, m_info, info));
  m_channels = range.channels;
  if (m_channels.empty()) {
    for (std::uint32_t c = 0; c < m_info.channels; ++c) m_channels.push_back(c);
  }
  for (const std::uint32_t c : m_channels) {
    // m_file is already built, so throwing here still closes the handle.
    if (c >= m_info.channels) throw SoundFileError(PathText(path) + ": has no channel " + std::to_string(c));
  }
  // Only the range's limit; the end of the file shows when a read returns no frames.
  m_left = range.maxFrames;
}

SoundFileReader::~SoundFileReader() = default;

std::uint64_t SoundFileReader::Read(std::uint64_t frames, std::vector<std::vector<double>>& out) {
  return ReadAs(frames, out);
}

std::uint64_t SoundFileReader::Read(std::uint64_t frames, std::vector<std::vector<float>>& out) {
  return ReadAs(frames, out);
}

template <class S>
std::uint64_t SoundFileReader::ReadAs(std::uint64_t frames, std::vector<std::vector<S>>& out) {
  out.resize(m_channels.size());
  const std::uint64_t wanted = std::min(frames, m_left);
  // Room for what is asked, up to a block's worth: a header's claims make
  // no room of their own.
  for (std::vector<S>& c : out) {
    c.clear();
    c.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, std::uint64_t{1} << 20)));
  }
  // Integer samples are read as they are stored and scaled here, exactly as
  // libsndfile would (16-bit by 1/32768, 8-bit ones widened to 16 bits, 24-
  // and 32-bit ones widened to 32 bits, by 1/2^31), at a fraction of its
  // cost; others as doubles.
  const std::size_t channels = m_info.channels;
  constexpr std::uint64_t kBlock = 4096;
  File& f = *m_file;
  std::uint64_t read = 0;
  while (read < wanted) {
    // 10000 wanted frames are read as 4096, 4096 and 1808, so a block always fits the share
    // buffer.
    const auto want = static_cast<sf_count_t>(std::min(kBlock, wanted - read));
    const std::size_t values = static_cast<std::size_t>(want) * channels;
    sf_count_t n = 0;
    // Each channel's share through a small buffer, appended to room made
    // beforehand (no zeros written first).
    const auto spread = [&](const auto* block, double scale) {
      S share[kBlock];
      for (std::size_t i = 0; i < m_channels.size(); ++i) {
        // Blocks are interleaved: channel 1 of a stereo file is block[1], block[3], block[5] and
        // so on.
        const auto* from = block + m_channels[i];
        for (sf_count_t k = 0; k < n; ++k) {
          share[k] = static_cast<S>(scale * static_cast<double>(from[static_cast<std::size_t>(k) * channels]));
        }
        out[i].insert(out[i].end(), share, share + std::max<sf_count_t>(n, 0));
      }
    };
    if (m_info.bits == 8 || m_info.bits == 16) {
      f.shorts.resize(values);
      n = sf_readf_short(f.handle, f.shorts.data(), want);
      // A 16-bit -16384 gives -0.5; an 8-bit 64 arrives widened to 16384 and gives 0.5.
      spread(f.shorts.data(), 1.0 / 32768.0);
    } else if (m_info.bits == 24 || m_info.bits == 32) {
      f.ints.resize(values);
      n = sf_readf_int(f.handle, f.ints.data(), want);
      spread(f.ints.data(), 1.0 / 2147483648.0);
    } else {
      f.doubles.resize(values);
      n = sf_readf_double(f.handle, f.doubles.data(), want);
      spread(f.doubles.data(), 1.0);
    }
    if (n <= 0) break;
    read += static_cast<std::uint64_t>(n);
  }
  // A read that comes up short looks the same at the end of the file and on a failure; only the
  // error state tells them apart.
  if (sf_error(f.handle) != SF_ERR_NO_ERROR) throw SoundFileError(PathText(m_path) + ": " + Reason(f.handle));
  m_left -= read;
  return read;
}

SoundFileData ReadSoundFile(const std::filesystem::path& path, const SoundFileRange& range) {
  SoundFileReader reader(path, range);
  SoundFileData data = reader.Info();
  // One vector for each channel of the file, so samples is indexed by file channel even when only
  // some are read.
  data.samples.assign(data.channels, {});
  std::vector<std::vector<double>> block;
  std::uint64_t frames = 0;
  while (const std::uint64_t n = reader.Read(std::uint64_t{1} << 20, block)) {
    for (std::size_t i = 0; i < reader.Channels().size(); ++i) {
      // block follows the order listed: with channels {3, 1}, block[0] goes to samples[3].
      std::vector<double>& to = data.samples[reader.Channels()[i]];
      to.insert(to.end(), block[i].begin(), block[i].end());
    }
    frames += n;
  }
  // Replaces the header's count with the frames really read, which a range or a truncated file
  // makes smaller.
  data.frames = frames;
  return data;
}

}  // namespace vexlo::capture
