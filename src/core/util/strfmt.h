#pragma once
// printf-style formatting into std::string. The texts the user sees are
// given as printf formats, so they are kept and used in that form.

#include <string>

namespace vexlo {

#if defined(__GNUC__) || defined(__clang__)
__attribute__((format(printf, 1, 2)))
#endif
std::string StrFormat(const char* format, ...);

#if defined(__GNUC__) || defined(__clang__)
__attribute__((format(printf, 2, 3)))
#endif
void StrAppendFormat(std::string& out, const char* format, ...);

}  // namespace vexlo
