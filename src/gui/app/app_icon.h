#pragma once
// The application icon, shared by every window of the program.

#include <QIcon>

namespace vexlo::gui {

QIcon AppIcon();

}  // namespace vexlo::gui
