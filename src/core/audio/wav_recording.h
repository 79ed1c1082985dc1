#pragma once
// Recording of a capture: packet bytes appended to one block of memory held
// for the capture's length, then written out as a mono PCM WAV file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace vexlo::audio {

// Room for a little over an hour of 48000 Hz 16-bit mono.
inline constexpr std::uint32_t kRecordCapacity = 360'000'000;
inline constexpr std::size_t kWavHeaderSize = 44;

inline constexpr const char* kAllocateText = "Allocate 360MB (~1 hour at 48000Hz/16bits)\n";
inline constexpr const char* kAllocationErrorText = "memory allocation error\n";
inline constexpr const char* kWriteDoneFmt = "Write to file %d bytes  (Lost %d bytes)\n";
inline constexpr const char* kWriteFailText = "Write to file FAIL\n";
inline constexpr const char* kFreeMemoryText = "Free memory\n";
// The file chooser's filter, its pattern and the extension added to a bare name.
inline constexpr const char* kWaveFileFilter = "Wave file(*.wav)";
inline constexpr const char* kWaveFilePattern = "*.wav";
inline constexpr const char* kWaveDefaultExtension = "wav";

// The recording end's line: kWriteDoneFmt with the bytes written and the
// capture's lost bytes, or kWriteFailText.
std::string WriteResultText(bool written, std::uint32_t recordBytes, std::int32_t lostBytes);

// Gets `bytes` of memory or throws std::bad_alloc. The default leaves the
// memory uninitialised, so pages never written cost nothing.
using RecordAllocator = std::unique_ptr<std::uint8_t[]> (*)(std::size_t bytes);
std::unique_ptr<std::uint8_t[]> AllocateUntouched(std::size_t bytes);

class Recording {
 public:
  explicit Recording(std::uint32_t capacity = kRecordCapacity, RecordAllocator allocate = AllocateUntouched);

  // Gets the memory and empties the recording. False when it cannot be had:
  // the capture runs all the same and stores nothing. A block still held
  // from before is reused.
  bool Start();

  // Appends a packet. False, storing nothing, when the bytes stored plus
  // `length` would reach the capacity: the capture must stop, so the memory
  // never fills completely. Without memory the packet fits but is not kept.
  bool Store(const std::uint8_t* data, std::uint32_t length);

  // Frees the memory; whether any was held.
  bool Release();

  bool Held() const { return m_buffer != nullptr; }
  std::uint32_t Bytes() const { return m_bytes; }
  std::uint32_t Capacity() const { return m_capacity; }
  // The bytes stored so far, for the file.
  std::span<const std::uint8_t> Recorded() const { return {m_buffer.get(), m_bytes}; }

 private:
  std::uint32_t m_capacity;
  RecordAllocator m_allocate;
  std::unique_ptr<std::uint8_t[]> m_buffer;  // null when none is held
  std::uint32_t m_bytes = 0;
};

// The 44-byte header of a mono PCM WAV file holding `recordBytes` of data,
// all numbers little-endian.
std::array<std::uint8_t, kWavHeaderSize> BuildWavHeader(std::uint32_t recordBytes, std::uint32_t sampleRate,
                                                        std::uint32_t bits);

// Writes the header and `data` to `path`, replacing whatever the file held.
// False when the file cannot be opened or any byte fails to reach it.
bool WriteWavFile(const std::filesystem::path& path, std::uint32_t sampleRate, std::uint32_t bits,
                  std::span<const std::uint8_t> data);

}  // namespace vexlo::audio
