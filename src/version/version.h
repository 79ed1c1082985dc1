#pragma once
// The version both programs print with --version.

namespace vexlo::version {

// The project's version, "1.0".
const char* Project();
// The git commit the program was built from, abbreviated, with "-dirty" when
// the checkout had changes ("abc1234-dirty"); empty when built from sources
// without git.
const char* Commit();
// "1.0 (abc1234)", or "1.0" without a commit.
const char* Text();

}  // namespace vexlo::version
