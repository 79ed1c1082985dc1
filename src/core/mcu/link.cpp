/*
 * Clocks bytes over GPIO lines and reports success as a flag ANDed together from the line
 * operations. ClockByte does the bit work; LinkExchangeByte and LinkWaitReady add the trace and
 * the byte gap, while LinkExchangeBlock frames bare ClockByte calls. All line operations share
 * lineValue, so one context serves one thread at a time. LinkFrameBegin and LinkFrameEnd AND into
 * linkOk, which must therefore be set to 1 before a frame.
 */
#include "core/mcu/link.h"

#include "core/platform/clock.h"
#include "core/util/strfmt.h"

namespace vexlo::mcu {

namespace {

// Eight bit cycles: data out, clock up, wait, sample, clock down. A failing
// call does not stop the cycle; it only shows in the result.
std::int32_t ClockByte(LinkContext& link, sdk::TwHandle gpio, std::uint8_t tx, std::uint8_t& rx) {
  std::int32_t result = 1;
  rx = 0;
  // With tx 0xA0 the data line goes 1, 0, 1 and then five times 0; a reply bit sampled at mask
  // 0x20 sets that same bit of rx.
  for (unsigned mask = 0x80; mask != 0; mask >>= 1) {
    result &= LinkWriteLine(link, gpio, GPIO_MOSI, (tx & mask) != 0 ? 1 : 0);
    result &= LinkWriteLine(link, gpio, GPIO_SCK, 1);
    LinkWaitMicroseconds(link, kClockHighUs);
    result &= LinkReadLine(link, gpio, GPIO_MISO);
    if (link.lineValue != 0) rx = static_cast<std::uint8_t>(rx | mask);
    result &= LinkWriteLine(link, gpio, GPIO_SCK, 0);
  }
  return result;
}

void TraceRecord(LinkContext& link, std::uint8_t tx, std::uint8_t rx) {
  // Recording stops when the trace is full; no transaction needs more.
  if (link.traceOn == 0 || link.traceLen < 0 ||
      static_cast<std::size_t>(link.traceLen) >= kTraceSize) {
    return;
  }
  link.traceTx[static_cast<std::size_t>(link.traceLen)] = tx;
  link.traceRx[static_cast<std::size_t>(link.traceLen)] = rx;
  ++link.traceLen;
}

}  // namespace

std::uint32_t TicksPerUs(std::int64_t frequency) {
  // 10,000,000 ticks a second give 10 and 3,579,545 give 3; 500,000 divide to 0 and are raised to
  // 1.
  const std::int64_t perUs = frequency / 1'000'000;
  if (perUs < 1) return 1;
  return static_cast<std::uint32_t>(perUs);
}

void LinkWaitMicroseconds(const LinkContext& link, std::uint32_t n) {
  const std::uint64_t perUs = link.ticksPerUs == 0 ? 1 : link.ticksPerUs;
  const auto start = static_cast<std::uint64_t>(platform::CounterNow());
  // The unsigned difference stays right when the counter wraps; at 10 ticks per microsecond, n = 5
  // ends the loop after 50 ticks.
  while ((static_cast<std::uint64_t>(platform::CounterNow()) - start) / perUs < n) {
  }
}

std::int32_t LinkWriteLine(LinkContext& link, sdk::TwHandle gpio, std::uint32_t line,
                           std::uint32_t level) {
  link.lineValue = level;
  return link.sdk->TwGPIOSetBits(gpio, line, 1, &link.lineValue);
}

std::int32_t LinkReadLine(LinkContext& link, sdk::TwHandle gpio, std::uint32_t line) {
  return link.sdk->TwGPIOGetBits(gpio, line, 1, &link.lineValue);
}

std::int32_t LinkExchangeByte(LinkContext& link, sdk::TwHandle gpio, std::uint8_t tx,
                              std::uint8_t* rx) {
  std::uint8_t received = 0;
  const std::int32_t result = ClockByte(link, gpio, tx, received);
  if (rx != nullptr) *rx = received;
  TraceRecord(link, tx, received);
  LinkWaitMicroseconds(link, kByteGapUs);
  return result;
}

std::int32_t LinkWaitReady(LinkContext& link, sdk::TwHandle gpio) {
  std::int32_t overall = 1;
  for (int poll = 0; poll < kReadyPolls; ++poll) {
    std::uint8_t received = 0;
    const std::int32_t result = ClockByte(link, gpio, 0x00, received);
    TraceRecord(link, 0x00, received);
    LinkWaitMicroseconds(link, kByteGapUs);
    // One failed line call in an earlier poll makes the result 0 even when the ready byte arrives
    // later.
    overall &= result;
    if (received == MCU_READY) return overall;
  }
  return 0;
}

std::int32_t LinkExchangeBlock(LinkContext& link, sdk::TwHandle gpio, std::uint32_t count,
                               const std::uint8_t* tx, std::uint8_t* rx) {
  link.linkOk = 1;
  LinkFrameBegin(link, gpio);
  for (std::uint32_t i = 0; i < count; ++i) {
    link.linkOk &= ClockByte(link, gpio, tx[i], rx[i]);
  }
  LinkFrameEnd(link, gpio);
  return link.linkOk;
}

void LinkFrameBegin(LinkContext& link, sdk::TwHandle gpio) {
  // The clock goes low before the chip select does, so the selected MCU sees no stray clock edge.
  link.linkOk &= LinkWriteLine(link, gpio, GPIO_SCK, 0);
  link.linkOk &= LinkWriteLine(link, gpio, GPIO_CS, 0);
}

void LinkFrameEnd(LinkContext& link, sdk::TwHandle gpio) {
  link.linkOk &= LinkWriteLine(link, gpio, GPIO_CS, 1);
}

void TraceStart(LinkContext& link) {
  link.traceLen = 0;
  link.traceTx.fill(0x89);
  link.traceRx.fill(0xAB);
  link.traceOn = 1;
}

void TraceDump(LinkContext& link, std::string& text) {
  if (link.traceOn == 0) return;
  // At most the first 16 pairs are printed, though the length line gives the full count.
  const std::int32_t n = link.traceLen < 16 ? link.traceLen : 16;
  StrAppendFormat(text, "\nSPI frame len = %d", link.traceLen);
  text += "\nTx: ";
  for (std::int32_t i = 0; i < n; ++i) StrAppendFormat(text, "%02X ", link.traceTx[static_cast<std::size_t>(i)]);
  text += "\nRx: ";
  for (std::int32_t i = 0; i < n; ++i) StrAppendFormat(text, "%02X ", link.traceRx[static_cast<std::size_t>(i)]);
  // Ends recording, so a second dump adds nothing until TraceStart runs again.
  link.traceOn = 0;
}

}  // namespace vexlo::mcu
