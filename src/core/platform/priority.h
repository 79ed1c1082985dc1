#pragma once
// Process and thread scheduling priority.

namespace vexlo::platform {

// Asks for the highest priority the system grants the whole process and
// returns a description of what is in effect afterwards. On Windows this asks
// for the real-time class and returns the class in effect (the high one where
// the real-time class needs a privilege the process lacks). Elsewhere it
// takes the best nice value allowed and never a real-time scheduling class:
// the serial link busy-waits on the UI thread, and a real-time class would
// starve the rest of the desktop.
// On Linux a nice value belongs to a thread, so this raises the calling
// thread, and threads started after it inherit its value: call it before any
// other thread starts. A refusal is not an error; the process goes on at
// whatever it has.
int RaiseProcessPriority();

// Raises the calling thread to the highest priority available to it
// (time-critical on Windows, the best nice value elsewhere). Returns true
// when the priority was changed.
bool RaiseCurrentThreadPriority();

// Puts the calling thread below the process's other threads, for background
// work that must never hold up the ones that handle packets: below normal on
// Windows, kBackgroundNiceSteps nice values above its own elsewhere (Linux
// threads; never beyond 19). Returns true when the priority was changed.
inline constexpr int kBackgroundNiceSteps = 5;
bool LowerCurrentThreadPriority();

}  // namespace vexlo::platform
