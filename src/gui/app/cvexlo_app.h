#pragma once
// The application object: asks for the process's priority before the toolkit
// starts, so that every thread of the process, the toolkit's own included,
// is started after the raise and inherits it (on Linux a thread's nice value
// is its own, taken from the thread that starts it).

#include <QApplication>
#include <functional>

namespace vexlo::gui {

// Runs a step before anything of the class that derives from it: base
// classes are built in the order they are listed.
class RunFirst {
 protected:
  explicit RunFirst(const std::function<void()>& step) { step(); }
};

}  // namespace vexlo::gui

class CvexloApp : private vexlo::gui::RunFirst, public QApplication {
 public:
  // raisePriority: asks for the priority; the system's best by default.
  CvexloApp(int& argc, char** argv, const std::function<void()>& raisePriority = RaiseProcessPriority);

 private:
  static void RaiseProcessPriority();
};
