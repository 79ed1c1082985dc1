/*
 * Returns version strings joined at compile time, as literals the caller must not free.
 */
#include "version/version.h"

#include "build_version.h"

namespace vexlo::version {

const char* Project() { return VEXLO_PROJECT_VERSION; }

const char* Commit() { return VEXLO_COMMIT; }

const char* Text() {
  // An empty literal has size 1, its zero byte.
  static constexpr bool kHasCommit = sizeof(VEXLO_COMMIT) > 1;
  return kHasCommit ? VEXLO_PROJECT_VERSION " (" VEXLO_COMMIT ")" : VEXLO_PROJECT_VERSION;
}

}  // namespace vexlo::version
