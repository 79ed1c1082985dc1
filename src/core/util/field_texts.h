#pragma once
// Texts every window with number fields shows alike.

namespace vexlo::field_text {

inline constexpr const char* kEnterPositiveInteger = "Enter a positive integer.";

}  // namespace vexlo::field_text
