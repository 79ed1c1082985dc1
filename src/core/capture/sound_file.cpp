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
  if (text.rfind(kSystem, 0) == 0) {
    text.erase(0, kSystem.size());
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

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

bool SoundFileWriter::Failed(const char* what, const std::string& reason) {
  if (m_error.empty()) m_error = StrFormat("cannot %s %s: %s", what, PathText(m_path).c_str(), reason.c_str());
  return false;
}

bool SoundFileWriter::Begin(const FrameFormat& format) {
  m_format = format;
  m_frames = 0;
  m_error.clear();
  if (format.bits != 8 && format.bits != 16) return Failed("create", StrFormat("%u-bit samples", format.bits));
  SF_INFO info{};
  info.samplerate = static_cast<int>(format.sampleRate);
  info.channels = static_cast<int>(format.channels);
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
  const auto frames = static_cast<sf_count_t>(samples.size() / m_format.channels);
  const sf_count_t written = sf_writef_short(m_file->handle, samples.data(), frames);
  if (written > 0) m_frames += static_cast<std::uint64_t>(written);
  if (written != frames) return Failed("write", Reason(m_file->handle));
  return true;
}

bool SoundFileWriter::End() {
  if (m_file == nullptr) return m_error.empty();
  SNDFILE* handle = m_file->handle;
  m_file.reset();
  if (sf_close(handle) != 0) return Failed("write", Reason(nullptr));
  return m_error.empty();
}

namespace {

// The file opened for reading, its facts filled in.
SNDFILE* OpenForReading(const std::filesystem::path& path, SoundFileData& data, SF_INFO& info) {
  info = SF_INFO{};
  SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
  if (file == nullptr) throw SoundFileError(PathText(path) + ": " + Reason(nullptr));
  data.sampleRate = static_cast<std::uint32_t>(info.samplerate);
  data.channels = static_cast<std::uint32_t>(info.channels);
  data.frames = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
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

SoundFileData ReadSoundFile(const std::filesystem::path& path, const SoundFileRange& range) {
  SoundFileData data;
  SF_INFO info;
  SNDFILE* file = OpenForReading(path, data, info);
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<std::uint32_t> wanted = range.channels;
  if (wanted.empty()) {
    for (std::uint32_t c = 0; c < data.channels; ++c) wanted.push_back(c);
  }
  for (const std::uint32_t c : wanted) {
    if (c >= data.channels) {
      sf_close(file);
      throw SoundFileError(PathText(path) + ": has no channel " + std::to_string(c));
    }
  }
  data.samples.assign(data.channels, {});
  const std::uint64_t frames = std::min<std::uint64_t>(data.frames, range.maxFrames);
  for (const std::uint32_t c : wanted) data.samples[c].reserve(static_cast<std::size_t>(frames));
  // Read in blocks up to what is asked for; libsndfile scales 16-bit
  // samples by 1/32768 and 8-bit ones by 1/128, as the analysis does.
  constexpr sf_count_t kBlock = 4096;
  std::vector<double> block(static_cast<std::size_t>(kBlock) * channels);
  std::uint64_t read = 0;
  while (read < range.maxFrames) {
    const auto want = static_cast<sf_count_t>(std::min<std::uint64_t>(kBlock, range.maxFrames - read));
    const sf_count_t n = sf_readf_double(file, block.data(), want);
    if (n <= 0) break;
    for (const std::uint32_t c : wanted) {
      std::vector<double>& out = data.samples[c];
      for (sf_count_t i = 0; i < n; ++i) out.push_back(block[static_cast<std::size_t>(i) * channels + c]);
    }
    read += static_cast<std::uint64_t>(n);
  }
  const int error = sf_error(file);
  const std::string reason = error != SF_ERR_NO_ERROR ? Reason(file) : std::string();
  sf_close(file);
  if (!reason.empty()) throw SoundFileError(PathText(path) + ": " + reason);
  data.frames = read;
  return data;
}

}  // namespace vexlo::capture
