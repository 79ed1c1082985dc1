/*
 * Formats into a stack buffer first and, if the text does not fit, again straight into the string,
 * grown to the length the first pass reported.
 */
#include "core/util/strfmt.h"

#include <cstdarg>
#include <cstdio>

namespace vexlo {

namespace {

void AppendV(std::string& out, const char* format, va_list args) {
  // Formatting uses up an argument list, so the first pass gets a copy and args stays fresh for
  // the second.
  va_list copy;
  va_copy(copy, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  const size_t old = out.size();
  // One byte more for the terminating null, cut off again below.
  out.resize(old + static_cast<size_t>(n) + 1);
  std::vsnprintf(out.data() + old, static_cast<size_t>(n) + 1, format, args);
  out.resize(old + static_cast<size_t>(n));
}

}  // namespace

std::string StrFormat(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  AppendV(out, format, args);
  va_end(args);
  return out;
}

void StrAppendFormat(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendV(out, format, args);
  va_end(args);
}

}  // namespace vexlo
