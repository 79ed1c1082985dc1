/*
 * Keeps a capture's bytes in one bounded block and writes them out behind a WAV header. Start
 * comes before the packets are stored, and the recorded bytes must be written before Release frees
 * the block they lie in. The file functions hold no state of their own and take the bytes as a
 * span.
 */
#include "core/audio/wav_recording.h"

#include <cstring>
#include <fstream>
#include <new>

#include "core/util/strfmt.h"

namespace vexlo::audio {

std::string WriteResultText(bool written, std::uint32_t recordBytes, std::int32_t lostBytes) {
  if (!written) return kWriteFailText;
  return StrFormat(kWriteDoneFmt, static_cast<int>(recordBytes), static_cast<int>(lostBytes));
}

std::unique_ptr<std::uint8_t[]> AllocateUntouched(std::size_t bytes) {
  // Default-initialised on purpose: value-initialising would write every page.
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[bytes]);
}

Recording::Recording(std::uint32_t capacity, RecordAllocator allocate) : m_capacity(capacity), m_allocate(allocate) {}

bool Recording::Start() {
  // Emptied before the early return, so a reused block starts from its beginning too.
  m_bytes = 0;
  if (m_buffer) return true;
  try {
    m_buffer = m_allocate(m_capacity);
  } catch (const std::bad_alloc&) {
    m_buffer.reset();
  }
  return m_buffer != nullptr;
}

bool Recording::Store(const std::uint8_t* data, std::uint32_t length) {
  // In 64 bits, so no length can wrap the sum past the capacity.
  if (std::uint64_t{m_bytes} + length >= m_capacity) return false;
  // Without memory m_bytes stays 0, so the file written later holds only the header.
  if (m_buffer && length > 0) {
    std::memcpy(m_buffer.get() + m_bytes, data, length);
    m_bytes += length;
  }
  return true;
}

// The byte count survives until the next Start, so Recorded() must not be used after this.
bool Recording::Release() {
  const bool held = m_buffer != nullptr;
  m_buffer.reset();
  return held;
}

namespace {

// Shifting fixes the byte order whatever the host's: 0x12345678 is stored as 78 56 34 12.
void Put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Put16(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::array<std::uint8_t, kWavHeaderSize> BuildWavHeader(std::uint32_t recordBytes, std::uint32_t sampleRate,
                                                        std::uint32_t bits) {
  std::array<std::uint8_t, kWavHeaderSize> h{};
  std::uint8_t* p = h.data();
  std::memcpy(p + 0, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 320 data bytes give 356.
  Put32(p + 4, recordBytes + 36);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  Put32(p + 16, 16);
  Put16(p + 20, 1);  // PCM
  Put16(p + 22, 1);  // always mono
  Put32(p + 24, sampleRate);
  // Bytes a second: 16 bits at 8000 Hz give 2 * 8000 = 16000.
  Put32(p + 28, (bits / 8) * sampleRate);
  Put16(p + 32, bits / 8);
  Put16(p + 34, bits);
  std::memcpy(p + 36, "data", 4);
  Put32(p + 40, recordBytes);
  return h;
}

bool WriteWavFile(const std::filesystem::path& path, std::uint32_t sampleRate, std::uint32_t bits,
                  std::span<const std::uint8_t> data) {
  const auto header = BuildWavHeader(static_cast<std::uint32_t>(data.size()), sampleRate, bits);
  // Truncating: a longer file written before must not keep its tail behind
  // the new data.
  std::ofstream out(path, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  if (!data.empty()) {
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  // Closing flushes, so a full disk shows up here at the latest.
  out.close();
  // A stream keeps its failed state, so this one test covers both writes and the close.
  return !out.fail();
}

}  // namespace vexlo::audio
