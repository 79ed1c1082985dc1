#include "gui/app/app_icon.h"

// The icon's resource lives in a static library; nothing there refers to it,
// so the linker would drop it unless it is registered by name.
static void RegisterIconResource() { Q_INIT_RESOURCE(vexlo); }

namespace vexlo::gui {

QIcon AppIcon() {
  static const bool registered = (RegisterIconResource(), true);
  (void)registered;
  return QIcon(QStringLiteral(":/vexlo/vexlo.png"));
}

}  // namespace vexlo::gui
