#pragma once
// The packet figures and the analysis are computed in IEEE double, each
// operation rounded to double as it is done, so that every build gives the
// same figures. A compiler that keeps intermediates wider (GCC on 32-bit
// x86 using the x87 unit) would not: such a build is refused here.

#include <cfloat>

static_assert(FLT_EVAL_METHOD == 0,
              "arithmetic must be evaluated in the type itself: on 32-bit x86 build with -msse2 -mfpmath=sse");
