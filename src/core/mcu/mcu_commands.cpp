/*
 * Runs framed commands and reset control over the serial link, tests the link with a counting
 * pattern, and parses hex text. McuTransaction takes its byte counts from ShapeOf, sends the code
 * and data, waits for ready, reads the reply and checks the echoed code. Its steps AND into
 * linkOk, which it first sets to 1; a failed step does not cut the sequence short, so the chip
 * select is still raised at the end.
 */
#include "core/mcu/mcu_commands.h"

#include <cctype>
#include <limits>

#include "core/platform/clock.h"
#include "core/util/strfmt.h"

namespace vexlo::mcu {

CommandShape ShapeOf(std::uint32_t code) {
  const board::McuCommand* command = board::FindMcuCommand(code);
  // An unknown code still sends one data byte, so data must not be null for it.
  if (command == nullptr) return {1, 0};
  return {command->dataBytes, command->replyBytes};
}

std::uint8_t LedCode(std::int32_t green, std::int32_t red) {
  const unsigned g = static_cast<unsigned>(green) & 3;
  const unsigned r = static_cast<unsigned>(red) & 3;
  // Green 1 and red 2 give 0x66: the nibble 0110 twice.
  return static_cast<std::uint8_t>((g << 6) | (r << 4) | (g << 2) | r);
}

std::int32_t McuTransaction(LinkContext& link, sdk::TwHandle gpio, std::uint32_t code,
                            const std::uint8_t* data, std::uint8_t* reply) {
  const CommandShape shape = ShapeOf(code);
  link.linkOk = 1;
  LinkFrameBegin(link, gpio);
  link.linkOk &= LinkExchangeByte(link, gpio, static_cast<std::uint8_t>(code));
  for (int i = 0; i < shape.dataBytes; ++i) link.linkOk &= LinkExchangeByte(link, gpio, data[i]);
  link.linkOk &= LinkWaitReady(link, gpio);
  for (int i = 0; i < shape.replyBytes; ++i) link.linkOk &= LinkExchangeByte(link, gpio, 0x00, &reply[i]);
  std::uint8_t echo = 0;
  link.linkOk &= LinkExchangeByte(link, gpio, 0x00, &echo);
  // The echo is one byte, so a code above 0xFF fails here even though its low byte was sent.
  if (echo != code) link.linkOk = 0;
  LinkFrameEnd(link, gpio);
  return link.linkOk;
}

std::int32_t McuReset(LinkContext& link, sdk::TwHandle gpio) {
  link.linkOk = 1;
  link.linkOk &= LinkWriteLine(link, gpio, GPIO_RESET, 0);
  platform::SleepMs(1);
  link.linkOk &= LinkWriteLine(link, gpio, GPIO_RESET, 0xFF);
  return link.linkOk;
}

std::int32_t McuHoldReset(LinkContext& link, sdk::TwHandle gpio) {
  link.linkOk = 1;
  link.linkOk &= LinkWriteLine(link, gpio, GPIO_RESET, 0);
  return link.linkOk;
}

std::int32_t McuReadAck(LinkContext& link, sdk::TwHandle gpio) {
  link.linkOk = 1;
  // The return value is the call's success; the line's level is left in lineValue.
  link.linkOk &= LinkReadLine(link, gpio, GPIO_ACK);
  return link.linkOk;
}

std::string LinkLoopTest(LinkContext& link, sdk::TwHandle gpio, std::uint32_t& packetLen,
                         std::uint8_t* requestBuf, std::uint8_t* replyBuf) {
  std::uint32_t n = packetLen;
  if (n >= kLoopMax) n = kLoopMax;
  // A packetLen below kLoopMin is raised to it, so both buffers must hold the adjusted count, not
  // the one passed in.
  if (n < kLoopMin) n = kLoopMin;
  packetLen = n;
  for (std::uint32_t i = 0; i < n; ++i) {
    requestBuf[i] = static_cast<std::uint8_t>(i);
    replyBuf[i] = 0;
  }
  link.linkOk = LinkExchangeBlock(link, gpio, n, requestBuf, replyBuf);

  int errors = 0;
  int first = -1;
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    if (requestBuf[i] != replyBuf[i + 1]) {
      ++errors;
      link.linkOk = 0;
      if (first == -1) first = static_cast<int>(i);
    }
  }

  std::string text;
  // A failed line call with matching bytes also lands in the failure text, with 0 errors and no
  // mismatch lines.
  if (link.linkOk != 0) {
    const std::uint32_t shown = n < 16 ? n : 16;
    text = StrFormat("SPI test OK(Packet %d )", static_cast<int>(n));
    text += "\nTx: ";
    for (std::uint32_t i = 0; i < shown; ++i) StrAppendFormat(text, "%02X ", requestBuf[i]);
    text += "\nRx: ";
    for (std::uint32_t i = 0; i < shown; ++i) StrAppendFormat(text, "%02X ", replyBuf[i]);
  } else {
    // A first of -1 prints as FFFFFFFF, as the C library's %X gives it.
    text = StrFormat("SPI test FAIL %d errors(first at 0x%02X)", errors, static_cast<unsigned>(first));
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
      if (requestBuf[i] != replyBuf[i + 1]) {
        StrAppendFormat(text, "\n%02X: %02X -> %02X", i, requestBuf[i], replyBuf[i + 1]);
      }
    }
  }
  return text;
}

std::optional<std::uint32_t> ParseHexField(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  auto digit = [&](std::size_t at) -> int {
    if (at >= text.size()) return -1;
    const char c = text[at];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Empty text or a lone sign stops here, since digit gives -1 past the end.
  if (digit(i) < 0) return std::nullopt;
  // "0x" is skipped as a prefix; "0x" with no digit after it reads as 0.
  if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
    if (digit(i) < 0) return 0u;
  }
  // Accumulate as the library does, in 64 bits, saturating on overflow; the
  // result is the low 32 bits of that number (negated for a minus sign).
  std::uint64_t value = 0;
  bool overflow = false;
  for (int d = digit(i); d >= 0; d = digit(++i)) {
    // Sixteen F digits still fit; a seventeenth would push bits out of the top.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
    value = (value << 4) | static_cast<std::uint64_t>(d);
  }
  if (overflow) return std::numeric_limits<std::uint32_t>::max();
  // Two's complement by hand: "-10" gives 0xFFFFFFF0.
  if (negative) value = ~value + 1;
  return static_cast<std::uint32_t>(value);
}

}  // namespace vexlo::mcu
