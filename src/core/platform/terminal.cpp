#include "core/platform/terminal.h"

#ifdef _WIN32
#include "core/platform/windows_api.h"
#include <io.h>
#include <cstdio>
#else
#include <unistd.h>
#endif

namespace vexlo::platform {

bool StderrIsTerminal() {
#ifdef _WIN32
  // _isatty() says yes to every character device, the NUL device included:
  // only a console is a terminal.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace vexlo::platform
