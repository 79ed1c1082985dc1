#include "gui/app/cvexlo_app.h"

#include "core/platform/priority.h"

CvexloApp::CvexloApp(int& argc, char** argv, const std::function<void()>& raisePriority)
    : RunFirst(raisePriority), QApplication(argc, argv) {}

// A busy-waiting link keeps its timing best at the highest priority granted.
void CvexloApp::RaiseProcessPriority() { (void)vexlo::platform::RaiseProcessPriority(); }
