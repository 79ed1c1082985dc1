#pragma once
// Whether a standard stream is an interactive terminal.

namespace vexlo::platform {

bool StderrIsTerminal();

}  // namespace vexlo::platform
